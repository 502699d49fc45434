/*
 * Wraps Windows process state: the single-instance mutex, the administrator check and environment
 * variables.
 */
#include "platform/desktop_env.hpp"

#include "platform/windows/wide.hpp"

#include <shlobj.h>

namespace lumetra::platform {

bool acquire_instance_lock(const std::string& name, const std::filesystem::path&) {
  // the handle stays open for the life of the process
  HANDLE mutex = ::CreateMutexW(nullptr, FALSE, win::widen(name).c_str());
  // Opening an existing mutex also returns a handle, so only the last error reveals another
  // holder.
  return !(mutex && ::GetLastError() == ERROR_ALREADY_EXISTS);
}

bool running_as_root() { return ::IsUserAnAdmin(); }

void set_env_var(const std::string& name, const std::string& value) {
  ::SetEnvironmentVariableW(win::widen(name).c_str(), win::widen(value).c_str());
  // The C runtime keeps its own copy of the environment, which env_var reads, so both are set.
  _wputenv_s(win::widen(name).c_str(), win::widen(value).c_str());
}

std::string env_var(const std::string& name) {
  const wchar_t* value = _wgetenv(win::widen(name).c_str());
  return value ? win::narrow(value) : "";
}

}  // namespace lumetra::platform
