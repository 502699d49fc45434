#include "platform/thread_name.hpp"

#include "platform/windows/wide.hpp"

namespace lumetra::platform {

void name_this_thread(const char* name) {
  // SetThreadDescription exists from Windows 10 1607 on: looked up, not linked
  using SetDescriptionFn = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  if (!kernel) return;
  auto set = reinterpret_cast<SetDescriptionFn>(
      reinterpret_cast<void*>(GetProcAddress(kernel, "SetThreadDescription")));
  if (set) set(GetCurrentThread(), win::widen(name).c_str());
}

}  // namespace lumetra::platform
