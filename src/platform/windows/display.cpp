#include "platform/display.hpp"

#include <windows.h>

namespace lumetra::platform {

int primary_refresh_rate() {
  HDC dc = GetDC(nullptr);
  if (!dc) return 0;
  const int rate = GetDeviceCaps(dc, VREFRESH);
  ReleaseDC(nullptr, dc);
  return rate;
}

}  // namespace lumetra::platform
