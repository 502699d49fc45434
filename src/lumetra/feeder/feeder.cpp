#include "lumetra/feeder/feeder.hpp"

// Builds without SDL2 (Windows, where Debian offers no SDL2 to link) have no feeder: it reports
// itself unavailable and the rest of the program is unchanged.
#ifdef LUMETRA_FEEDER_SDL
#include <SDL.h>
#endif

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "lumetra/config/config.hpp"
#include "lumetra/downloader/driver.hpp"
#include "lumetra/feeder/feeding_table.hpp"
#include "platform/gamepads.hpp"
#include "platform/thread_name.hpp"
#include "util/failure_log.hpp"
#include "util/json_access.hpp"

namespace lumetra::feeder {

namespace {

constexpr auto FEEDING_PAUSE = std::chrono::milliseconds(8);
constexpr auto IDLE_PAUSE = std::chrono::milliseconds(200);

std::mutex status_mutex;
Status current;

// The thread's life: alive from start until the loop has cleaned up.
std::mutex life_mutex;
std::condition_variable life_changed;
bool alive = false;
std::atomic<bool> stop_requested{false};
std::mutex start_mutex;  // two starts never start two threads

template <class Change>
void set_status(Change&& apply) {
  std::lock_guard lock(status_mutex);
  apply(current);
}

#ifdef LUMETRA_FEEDER_SDL
// SDL's settings for a process without windows of its own whose controllers must keep
// reporting while another program has the focus. Given as hints, so they stay inside this
// process (emulators started later do not inherit them); a variable the environment already
// sets wins, as SDL lets the environment override ordinary hints.
void apply_sdl_settings() {
  SDL_SetHint("SDL_VIDEODRIVER", "dummy");
  SDL_SetHint("SDL_JOYSTICK_THREAD", "1");
  SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
}

bool init_sdl() {
  std::lock_guard lock(platform::sdl_subsystem_mutex());
  return SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) == 0;
}

void loop(platform::VirtualPadBus& bus) {
  FeedingTable table(bus);
  const auto publish = [&table] {
    set_status([&](Status& s) {
      s.virtual_pads = static_cast<int>(table.size());
      s.controllers = table.names();
    });
  };
  table.refresh();
  set_status([&](Status& s) {
    s.running = true;
    s.error.clear();
  });
  publish();
  while (!stop_requested.load()) {
    if (FeedingTable::drain_events()) {
      table.refresh();
      publish();
    }
    table.feed();
    std::unique_lock lock(life_mutex);
    life_changed.wait_for(lock, table.size() ? FEEDING_PAUSE : IDLE_PAUSE,
                          [] { return stop_requested.load(); });
  }
}  // the table's end sends neutral reports and unplugs every virtual pad
#endif

void run() {
  try {
    platform::name_this_thread("lumetra-feeder");
#ifndef LUMETRA_FEEDER_SDL
    set_status([](Status& s) { s.error = "feeder unavailable: this build reads no controllers"; });
#else
    apply_sdl_settings();
    if (!init_sdl()) {
      const std::string reason = SDL_GetError();
      set_status([&](Status& s) { s.error = "feeder unavailable: " + reason; });
    } else {
      try {
        auto bus = downloader::virtual_pads().connect();
        if (!bus) throw std::runtime_error("no virtual-pad bus");
        loop(*bus);
      } catch (const std::exception& e) {
        const bool started = status().running;
        if (!started) set_status([&](Status& s) { s.error = std::string("feeder unavailable: ") + e.what(); });
      }
      std::lock_guard lock(platform::sdl_subsystem_mutex());
      SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
    }
#endif
  } catch (...) {  // the feeder thread's boundary: the feeder never takes the process down
    util::log_current_failure("feeder", "the feeder stopped");
  }
  set_status([](Status& s) {
    s.running = false;
    s.virtual_pads = 0;
    s.controllers.clear();
  });
  std::lock_guard lock(life_mutex);
  alive = false;
  life_changed.notify_all();
}

}  // namespace

Json to_json(const Status& s) {
  return Json{{"running", s.running},
              {"virtual", s.virtual_pads},
              {"controllers", s.controllers},
              {"error", s.error}};
}

Status status() {
  std::lock_guard lock(status_mutex);
  return current;
}

bool available() {
#ifndef LUMETRA_FEEDER_SDL
  return false;
#endif
  // SDL is linked in, so it is there; whether its controller layer starts shows in the loop
  try {
    const auto& ops = downloader::virtual_pads();
    return ops.client_usable && ops.client_usable() && downloader::vigembus_installed();
  } catch (const std::exception& e) {
    util::log_failure("feeder", std::string("the virtual-pad client is unusable: ") + e.what());
    return false;
  }
}

bool start() {
  std::lock_guard serial(start_mutex);
  {
    std::unique_lock lock(life_mutex);
    if (alive && !stop_requested.load()) return true;
    life_changed.wait(lock, [] { return !alive; });  // a stopping loop ends first
  }
  if (!available()) return false;
  std::lock_guard lock(life_mutex);
  stop_requested = false;
  alive = true;
  try {
    std::thread(run).detach();
  } catch (const std::system_error& e) {
    util::log_failure("feeder", std::string("the feeder thread did not start: ") + e.what());
    alive = false;
    return false;
  }
  return true;
}

void stop() {
  {
    std::lock_guard lock(life_mutex);
    stop_requested = true;
  }
  life_changed.notify_all();
}

bool _wait_stopped(std::chrono::milliseconds timeout) {
  std::unique_lock lock(life_mutex);
  return life_changed.wait_for(lock, timeout, [] { return !alive; });
}

void start_later(std::chrono::milliseconds delay) {
  try {
    std::thread([delay] {
      try {
        std::this_thread::sleep_for(delay);
        if (util::truthy_member(config::load(), "controller_feeder", true)) start();
      } catch (...) {  // the delayed start's boundary
        util::log_current_failure("feeder", "the delayed start failed");
      }
    }).detach();
  } catch (const std::system_error& e) {
    util::log_failure("feeder", std::string("the delayed start was not scheduled: ") + e.what());
  }
}

void shutdown() {
  stop();
  _wait_stopped(std::chrono::milliseconds(500));
}

bool _is_xbox(std::string_view name) {
  std::string lower(name);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower.find("xbox") != std::string::npos || lower.find("xinput") != std::string::npos;
}

bool _is_own_kind(std::uint16_t vendor, std::uint16_t product) {
  return vendor == platform::XBOX360_VENDOR && product == platform::XBOX360_PRODUCT;
}

platform::XusbReport _report(std::uint16_t buttons, const Axes& axes) {
  const auto upward = [](std::int16_t v) -> std::int16_t {
    return v == -32768 ? std::int16_t{32767} : static_cast<std::int16_t>(-v);
  };
  const auto trigger = [](std::int16_t v) -> std::uint8_t {
    const int scaled = static_cast<int>(v) * 255 / 32767;  // v >= 0: the division floors
    return static_cast<std::uint8_t>(std::clamp(v < 0 ? 0 : scaled, 0, 255));
  };
  platform::XusbReport r;
  r.buttons = buttons;
  r.thumb_lx = axes[0];
  r.thumb_ly = upward(axes[1]);
  r.thumb_rx = axes[2];
  r.thumb_ry = upward(axes[3]);
  r.left_trigger = trigger(axes[4]);
  r.right_trigger = trigger(axes[5]);
  return r;
}

}  // namespace lumetra::feeder
