#include "platform/gamepads.hpp"

#include <SDL.h>

#include <mutex>

namespace lumetra::platform {

namespace {

std::string trimmed(const char* name) {
  std::string text = name ? name : "";
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && blank(text.back())) text.pop_back();
  std::size_t start = 0;
  while (start < text.size() && blank(text[start])) ++start;
  return text.substr(start);
}

// SDL's joystick list, asked afresh: the subsystem is started for the question and released
// after it (SDL counts the starts, so a feeder that keeps it running is not disturbed).
std::optional<std::string> sdl_first_joystick_name() {
  std::lock_guard lock(sdl_subsystem_mutex());
  if (SDL_InitSubSystem(SDL_INIT_JOYSTICK) != 0) return std::nullopt;
  SDL_JoystickUpdate();
  std::optional<std::string> found;
  const int count = SDL_NumJoysticks();
  for (int i = 0; i < count && !found; ++i) {
    auto name = trimmed(SDL_JoystickNameForIndex(i));
    if (!name.empty()) found = name;
  }
  SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
  return found;
}

}  // namespace

std::mutex& sdl_subsystem_mutex() {
  static std::mutex mutex;
  return mutex;
}

const GamepadOps& system_gamepad_ops() {
  static const GamepadOps ops{
      [] { return std::vector<int>{}; },  // no XInput on Linux
      sdl_first_joystick_name,
  };
  return ops;
}

}  // namespace lumetra::platform
