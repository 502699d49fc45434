/*
 * Lists the processes of the system with parent and image path, ends one by id, and tells whether
 * an id still belongs to a live process. Each call opens its own handles and closes them before
 * returning, so nothing is kept between calls.
 */
#include "platform/process_tree.hpp"

#include "platform/windows/wide.hpp"

#include <tlhelp32.h>

namespace lumetra::platform {

std::vector<ProcessEntry> process_snapshot() {
  std::vector<ProcessEntry> out;
  HANDLE snap = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snap == INVALID_HANDLE_VALUE) return out;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof(entry);
  for (BOOL more = ::Process32FirstW(snap, &entry); more; more = ::Process32NextW(snap, &entry)) {
    ProcessEntry p;
    p.pid = static_cast<int>(entry.th32ProcessID);
    p.parent = static_cast<int>(entry.th32ParentProcessID);
    p.name = win::narrow(entry.szExeFile);
    // A process that refuses this open is still listed, with an empty image.
    if (HANDLE h = ::OpenProcess(0x1000 /* PROCESS_QUERY_LIMITED_INFORMATION */, FALSE,
                                 entry.th32ProcessID)) {
      wchar_t buffer[1024];
      // Goes in as the buffer's capacity and comes back as the path's length without its
      // terminator.
      DWORD size = 1024;
      if (::QueryFullProcessImageNameW(h, 0, buffer, &size))
        p.image = std::filesystem::path(std::wstring(buffer, size));
      ::CloseHandle(h);
    }
    out.push_back(std::move(p));
  }
  ::CloseHandle(snap);
  return out;
}

bool end_process_now(int pid) {
  HANDLE h = ::OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid));
  if (!h) return false;
  const bool ok = ::TerminateProcess(h, 0) != 0;
  ::CloseHandle(h);
  return ok;
}

bool process_running(int pid) {
  // a process handle is signalled once the process has ended and released what it held
  HANDLE h = ::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  if (!h) return false;
  // The zero timeout makes this a poll: WAIT_TIMEOUT means not yet signalled, so still running.
  const bool running = ::WaitForSingleObject(h, 0) == WAIT_TIMEOUT;
  ::CloseHandle(h);
  return running;
}

}  // namespace lumetra::platform
