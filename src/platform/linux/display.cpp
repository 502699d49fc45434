#include "platform/display.hpp"

#include <cstdlib>
#include <stdexcept>
#include <string>

namespace lumetra::platform {

// No display server is asked here (the back end runs headless too); a desktop session can name
// its rate in LUMETRA_REFRESH_RATE.
int primary_refresh_rate() {
  const char* value = std::getenv("LUMETRA_REFRESH_RATE");
  if (!value || !*value) return 0;
  try {
    return std::stoi(value);
  } catch (const std::logic_error&) {  // not a number: unknown
    return 0;
  }
}

// Likewise for the size: LUMETRA_SCREEN_SIZE as WIDTHxHEIGHT.
bool primary_screen_size(int& width, int& height) {
  const char* value = std::getenv("LUMETRA_SCREEN_SIZE");
  if (!value || !*value) return false;
  const std::string text(value);
  const auto x = text.find('x');
  if (x == std::string::npos) return false;
  try {
    width = std::stoi(text.substr(0, x));
    height = std::stoi(text.substr(x + 1));
  } catch (const std::logic_error&) {  // not two numbers: unknown
    return false;
  }

  return width > 0 && height > 0;
}

}  // namespace lumetra::platform
