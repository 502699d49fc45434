#pragma once
// The game controllers connected right now, as the system lists them. Windows has XInput slots
// and the winmm joystick list; Linux has no XInput and lists joysticks through SDL2.
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace lumetra::platform {

struct GamepadOps {
  // Slots 0-3 that hold an XInput controller, ascending; empty when XInput is not there.
  std::function<std::vector<int>()> xinput_slots;
  // The product name of the first connected joystick (blanks around it removed), or nullopt.
  std::function<std::optional<std::string>()> first_joystick_name;
};

// The system's own lists. Every failure reads as no controller.
const GamepadOps& system_gamepad_ops();

// Held around every start and stop of an SDL subsystem: SDL counts them without a lock of its
// own, and the joystick list and the controller feeder start them from different threads.
std::mutex& sdl_subsystem_mutex();

}  // namespace lumetra::platform
