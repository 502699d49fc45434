/*
 * Puts the machine to sleep, restarts it or powers it off, and tells which of these are on offer.
 * power_action returns an empty string on success and a readable message otherwise. Sleep goes
 * through powrprof.dll, the other two through ExitWindowsEx once the privilege is enabled.
 */
#include "platform/power.hpp"

#include "platform/windows/wide.hpp"

namespace lumetra::platform {
namespace {

// powrprof.dll's functions, looked up when needed so that nothing links against it.
template <typename Fn>
Fn powrprof(const char* name) {
  // The module is not freed, so the returned pointer stays usable.
  HMODULE module = ::LoadLibraryW(L"powrprof.dll");
  return module ? reinterpret_cast<Fn>(reinterpret_cast<void*>(::GetProcAddress(module, name))) : nullptr;
}

// Restarting and shutting down need the shutdown privilege switched on in our token.
bool enable_shutdown_privilege() {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token)) return false;
  TOKEN_PRIVILEGES privileges{};
  privileges.PrivilegeCount = 1;
  privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
  // AdjustTokenPrivileges also succeeds when the account lacks the privilege; only the last error,
  // ERROR_NOT_ALL_ASSIGNED, shows it.
  const bool ok = ::LookupPrivilegeValueW(nullptr, L"SeShutdownPrivilege", &privileges.Privileges[0].Luid) &&
                  ::AdjustTokenPrivileges(token, FALSE, &privileges, 0, nullptr, nullptr) &&
                  ::GetLastError() == ERROR_SUCCESS;
  ::CloseHandle(token);
  return ok;
}

}  // namespace

PowerAbilities power_abilities() {
  using IsAllowed = BOOLEAN(WINAPI*)();
  const auto allowed = powrprof<IsAllowed>("IsPwrSuspendAllowed");
  // Only sleep is asked of the system; a missing function counts as not allowed.
  return {allowed != nullptr && allowed(), true, true};
}

std::string power_action(PowerAction action) {
  if (action == PowerAction::sleep) {
    using Suspend = BOOLEAN(WINAPI*)(BOOLEAN, BOOLEAN, BOOLEAN);
    const auto suspend = powrprof<Suspend>("SetSuspendState");
    // The first FALSE asks for sleep rather than hibernation.
    if (suspend && suspend(FALSE, FALSE, FALSE)) return {};
    return "Windows did not go to sleep: " + win::error_text(::GetLastError());
  }
  if (!enable_shutdown_privilege()) return "Windows did not allow it: " + win::error_text(::GetLastError());
  const UINT how = action == PowerAction::restart ? EWX_REBOOT : EWX_POWEROFF;
  // Success means that the shutdown has begun, not that it is complete.
  if (::ExitWindowsEx(how, SHTDN_REASON_MAJOR_OTHER | SHTDN_REASON_FLAG_PLANNED)) return {};
  return "Windows did not allow it: " + win::error_text(::GetLastError());
}

}  // namespace lumetra::platform
