#pragma once
// Controllers the test decides: XInput slots and a joystick name, or failures.
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/gamepads.hpp"

namespace lumetra::fakes {

struct FakeGamepads {
  std::vector<int> slots;
  std::optional<std::string> joystick;
  bool failing = false;  // every query throws, as a broken system library would

  platform::GamepadOps ops() const {
    return {[this] {
              if (failing) throw std::runtime_error("no XInput");
              return slots;
            },
            [this] {
              if (failing) throw std::runtime_error("no joystick driver");
              return joystick;
            }};
  }
};

}  // namespace lumetra::fakes
