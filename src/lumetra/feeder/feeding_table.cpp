/*
 * Mirrors physical game controllers onto virtual Xbox 360 pads through SDL. The feeder's loop
 * calls drain_events, which reports whether the device list may have changed; refresh then brings
 * entries_ in line with the connected devices, and feed copies the controllers' state to their
 * pads. An entry owns an open SDL controller and a virtual pad, and drop gives both back, whether
 * the device left or the table ends. The table holds the bus by reference, so the bus must outlive
 * it.
 */
#include "lumetra/feeder/feeding_table.hpp"

#include <SDL.h>

#include <set>
#include <stdexcept>

#include "lumetra/feeder/feeder.hpp"
#include "util/failure_log.hpp"

namespace lumetra::feeder {

namespace {

using namespace platform;

struct ButtonFlag {
  SDL_GameControllerButton button;
  std::uint16_t flag;
};

// feed ORs the flags of the held buttons into one word; an SDL button without a row here is not
// forwarded.
constexpr ButtonFlag BUTTONS[] = {
    {SDL_CONTROLLER_BUTTON_A, XUSB_GAMEPAD_A},
    {SDL_CONTROLLER_BUTTON_B, XUSB_GAMEPAD_B},
    {SDL_CONTROLLER_BUTTON_X, XUSB_GAMEPAD_X},
    {SDL_CONTROLLER_BUTTON_Y, XUSB_GAMEPAD_Y},
    {SDL_CONTROLLER_BUTTON_BACK, XUSB_GAMEPAD_BACK},
    {SDL_CONTROLLER_BUTTON_START, XUSB_GAMEPAD_START},
    {SDL_CONTROLLER_BUTTON_GUIDE, XUSB_GAMEPAD_GUIDE},
    {SDL_CONTROLLER_BUTTON_LEFTSTICK, XUSB_GAMEPAD_LEFT_THUMB},
    {SDL_CONTROLLER_BUTTON_RIGHTSTICK, XUSB_GAMEPAD_RIGHT_THUMB},
    {SDL_CONTROLLER_BUTTON_LEFTSHOULDER, XUSB_GAMEPAD_LEFT_SHOULDER},
    {SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, XUSB_GAMEPAD_RIGHT_SHOULDER},
    {SDL_CONTROLLER_BUTTON_DPAD_UP, XUSB_GAMEPAD_DPAD_UP},
    {SDL_CONTROLLER_BUTTON_DPAD_DOWN, XUSB_GAMEPAD_DPAD_DOWN},
    {SDL_CONTROLLER_BUTTON_DPAD_LEFT, XUSB_GAMEPAD_DPAD_LEFT},
    {SDL_CONTROLLER_BUTTON_DPAD_RIGHT, XUSB_GAMEPAD_DPAD_RIGHT},
};

// The order must match Axes, because _report works by index: 1 and 3 are flipped as vertical
// sticks, 4 and 5 are scaled as triggers.
constexpr SDL_GameControllerAxis AXES[] = {
    SDL_CONTROLLER_AXIS_LEFTX,  SDL_CONTROLLER_AXIS_LEFTY,       SDL_CONTROLLER_AXIS_RIGHTX,
    SDL_CONTROLLER_AXIS_RIGHTY, SDL_CONTROLLER_AXIS_TRIGGERLEFT, SDL_CONTROLLER_AXIS_TRIGGERRIGHT,
};

bool is_device_change(Uint32 type) {
  return type == SDL_CONTROLLERDEVICEADDED || type == SDL_CONTROLLERDEVICEREMOVED ||
         type == SDL_JOYDEVICEADDED || type == SDL_JOYDEVICEREMOVED;
}

}  // namespace

FeedingTable::~FeedingTable() {
  for (auto& [id, entry] : entries_) drop(entry);
  entries_.clear();
}

bool FeedingTable::drain_events() {
  // The queue is read to its end, not just to the first change: polling also makes SDL update its
  // controllers, and several events of one plug-in lead to a single refresh.
  bool changed = false;
  SDL_Event event;
  while (SDL_PollEvent(&event) == 1) changed |= is_device_change(event.type);
  return changed;
}

void FeedingTable::refresh() {
  std::set<std::int32_t> seen;
  const int count = SDL_NumJoysticks();
  for (int index = 0; index < count; ++index) {
    if (!SDL_IsGameController(index)) continue;
    const SDL_JoystickID id = SDL_JoystickGetDeviceInstanceID(index);
    if (id < 0) continue;
    // Noted before the filters, so the sweep below drops an entry because its device has left, not
    // because it was skipped here.
    seen.insert(id);
    const char* raw_name = SDL_GameControllerNameForIndex(index);
    const std::string name = raw_name ? raw_name : "";
    // Without the vendor and product test, the virtual pads would be opened as sources themselves
    // and gain further pads.
    if (_is_xbox(name) ||
        _is_own_kind(SDL_JoystickGetDeviceVendor(index), SDL_JoystickGetDeviceProduct(index)))
      continue;
    if (entries_.count(id)) continue;
    SDL_GameController* controller = SDL_GameControllerOpen(index);
    if (!controller) continue;
    try {
      // The right side is evaluated first, so a throwing add_pad leaves no half-filled entry and
      // the controller is closed below.
      entries_[id] = Entry{controller, bus_.add_pad(), name};
    } catch (const std::runtime_error& e) {  // tried again at the next hot-plug event
      util::log_failure("feeder", "no virtual pad for " + name + ": " + e.what());
      SDL_GameControllerClose(controller);
    }
  }
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (seen.count(it->first)) {
      ++it;
      continue;
    }
    drop(it->second);
    it = entries_.erase(it);
  }
}

void FeedingTable::feed() {
  for (auto& [id, entry] : entries_) {
    try {
      std::uint16_t buttons = 0;
      for (const auto& b : BUTTONS)
        if (SDL_GameControllerGetButton(entry.controller, b.button)) buttons |= b.flag;
      Axes axes{};
      for (std::size_t i = 0; i < axes.size(); ++i)
        axes[i] = SDL_GameControllerGetAxis(entry.controller, AXES[i]);
      entry.pad->send(_report(buttons, axes));
    } catch (const std::runtime_error&) {
      // a write the driver refused: this controller sits out one pass (a pad that is gone
      // leaves at the next hot-plug scan)
    }
  }
}

std::vector<std::string> FeedingTable::names() const {
  std::vector<std::string> out;
  for (const auto& [id, entry] : entries_) out.push_back(entry.name);
  return out;
}

// The neutral report must go out before the pad is released. Clearing both pointers makes a second
// call harmless.
void FeedingTable::drop(Entry& entry) {
  try {
    if (entry.pad) entry.pad->send(XusbReport{});  // released buttons, so nothing stays held
  } catch (const std::runtime_error&) {
    // the virtual pad is gone already
  }
  entry.pad.reset();

  if (entry.controller) SDL_GameControllerClose(entry.controller);
  entry.controller = nullptr;
}

}  // namespace lumetra::feeder
