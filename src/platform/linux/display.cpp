#include "platform/display.hpp"

#include <cstdlib>
#include <string>

namespace lumetra::platform {

// No display server is asked here (the back end runs headless too); a desktop session can name
// its rate in LUMETRA_REFRESH_RATE.
int primary_refresh_rate() {
  const char* value = std::getenv("LUMETRA_REFRESH_RATE");
  if (!value || !*value) return 0;
  try {
    return std::stoi(value);
  } catch (...) {
    return 0;
  }
}

}  // namespace lumetra::platform
