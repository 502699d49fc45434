/*
 * Runs one installed callback when the console asks the process to end. The callback sits behind a
 * mutex because events arrive on a system thread, and an atomic flag lets only the first event
 * reach it.
 */
#include "platform/termination.hpp"

#include <windows.h>

#include <atomic>
#include <mutex>

namespace lumetra::platform {

namespace {

std::mutex handler_mutex;
std::function<void()>& installed() {
  static std::function<void()> handler;
  return handler;
}
std::atomic<bool> requested{false};

// Windows runs console control handlers on a thread of its own for each event.
BOOL WINAPI on_console_event(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT: {
      // Never reset: later events are reported as handled without a second call.
      if (requested.exchange(true)) return TRUE;
      std::function<void()> handler;
      {
        std::lock_guard lock(handler_mutex);
        handler = installed();
      }
      // Called on a copy with the mutex released, so the callback may itself install another
      // without deadlock.
      if (handler) handler();
      return TRUE;
    }
    default:
      return FALSE;
  }
}

}  // namespace

void on_termination_request(std::function<void()> handler) {
  {
    std::lock_guard lock(handler_mutex);
    installed() = std::move(handler);
  }
  SetConsoleCtrlHandler(on_console_event, TRUE);
}

}  // namespace lumetra::platform
