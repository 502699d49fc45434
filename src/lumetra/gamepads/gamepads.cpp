/*
 * Reads the connected controllers through replaceable platform operations and builds the device
 * string for Dolphin. A failed or unset operation counts as no controller, so dolphin_device can
 * move on to its next choice.
 */
#include "lumetra/gamepads/gamepads.hpp"

#include <algorithm>

#include "util/failure_log.hpp"

namespace lumetra::gamepads {

std::vector<int> xinput_slots(const platform::GamepadOps& ops) {
  try {
    // Sorted so that dolphin_device's front() is the lowest slot.
    auto slots = ops.xinput_slots ? ops.xinput_slots() : std::vector<int>{};
    std::sort(slots.begin(), slots.end());
    return slots;
  } catch (const std::exception& e) {  // no pad can be asked for: none is reported
    util::log_failure("gamepads", std::string("XInput slots unreadable: ") + e.what());
    return {};
  }
}

std::optional<std::string> first_joystick_name(const platform::GamepadOps& ops) {
  try {
    auto name = ops.first_joystick_name ? ops.first_joystick_name() : std::nullopt;
    // An empty name would give "SDL/0/", which names no device.
    if (name && name->empty()) return std::nullopt;
    return name;
  } catch (const std::exception& e) {
    util::log_failure("gamepads", std::string("joystick name unreadable: ") + e.what());
    return std::nullopt;
  }
}

std::optional<std::string> dolphin_device(const platform::GamepadOps& ops) {
  // Slots {2, 0} give "XInput/0/Gamepad"; the joystick name is not even asked for then.
  if (const auto slots = xinput_slots(ops); !slots.empty())
    return "XInput/" + std::to_string(slots.front()) + "/Gamepad";
  if (const auto name = first_joystick_name(ops)) return "SDL/0/" + *name;
  return std::nullopt;
}

}  // namespace lumetra::gamepads
