#pragma once
// Which controller Dolphin should read: the first XInput slot that holds one, else the first
// joystick by name through SDL, else none (Dolphin's profile keeps its default device).
#include <optional>
#include <string>
#include <vector>

#include "platform/gamepads.hpp"

namespace lumetra::gamepads {

std::vector<int> xinput_slots(const platform::GamepadOps& ops = platform::system_gamepad_ops());
std::optional<std::string> first_joystick_name(
    const platform::GamepadOps& ops = platform::system_gamepad_ops());
// "XInput/<slot>/Gamepad", "SDL/0/<name>" or nullopt. Never throws.
std::optional<std::string> dolphin_device(
    const platform::GamepadOps& ops = platform::system_gamepad_ops());

}  // namespace lumetra::gamepads
