/*
 * Starts a program with administrator rights through the shell's runas verb, waits for it up to a
 * time limit and returns its exit code, or -1 when no process handle comes back.
 */
#include "platform/elevation.hpp"

#include "platform/windows/wide.hpp"

#include <shellapi.h>

#include "platform/command_line.hpp"

namespace lumetra::platform {

std::int64_t run_elevated_wait(const std::filesystem::path& program,
                               const std::vector<std::string>& args, int timeout_s) {
  const std::wstring file = program.wstring();
  const std::wstring parameters = win::widen(windows_command_line(args));
  const std::wstring directory = program.parent_path().wstring();
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof(info);
  info.fMask = SEE_MASK_NOCLOSEPROCESS;  // 0x40: the process handle comes back
  info.lpVerb = L"runas";
  info.lpFile = file.c_str();
  info.lpParameters = parameters.c_str();
  info.lpDirectory = directory.c_str();
  info.nShow = SW_SHOWNORMAL;
  if (!ShellExecuteExW(&info) || !info.hProcess) return -1;
  // A program that outlasts the wait is left running, and its code then reads as STILL_ACTIVE
  // (259).
  WaitForSingleObject(info.hProcess, static_cast<DWORD>(timeout_s) * 1000);
  DWORD code = 0;
  if (!GetExitCodeProcess(info.hProcess, &code)) code = static_cast<DWORD>(STILL_RUNNING);
  CloseHandle(info.hProcess);
  // Widening the unsigned code keeps it apart from -1: 0xFFFFFFFF comes back as 4294967295.
  return static_cast<std::int64_t>(code);
}

}  // namespace lumetra::platform
