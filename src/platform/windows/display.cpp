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

bool primary_screen_size(int& width, int& height) {
  // physical pixels: the process must be DPI aware first (a failure leaves scaled sizes)
  if (HMODULE user = GetModuleHandleW(L"user32.dll")) {
    using SetAware = BOOL(WINAPI*)(HANDLE);
    if (auto set = reinterpret_cast<SetAware>(
            reinterpret_cast<void*>(GetProcAddress(user, "SetProcessDpiAwarenessContext"))))
      set(reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-4)));  // per monitor, version 2
  }
  width = GetSystemMetrics(SM_CXSCREEN);
  height = GetSystemMetrics(SM_CYSCREEN);
  return width > 0 && height > 0;
}

}  // namespace lumetra::platform
