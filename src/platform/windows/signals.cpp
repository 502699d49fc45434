#include "platform/signals.hpp"

#include <windows.h>

namespace lumetra::platform {

namespace {

// The console's control handler runs on a thread the system makes; it hands the request to
// the watcher's thread through this flag.
std::atomic<bool> g_stop_asked{false};

BOOL WINAPI on_console_event(DWORD event) {
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT || event == CTRL_CLOSE_EVENT ||
      event == CTRL_SHUTDOWN_EVENT) {
    g_stop_asked = true;
    return TRUE;
  }
  return FALSE;
}

}  // namespace

SignalWatcher::SignalWatcher(std::function<void(OutsideRequest)> on_request)
    : on_request_(std::move(on_request)) {
  SetConsoleCtrlHandler(on_console_event, TRUE);
  thread_ = std::thread([this] {
    while (!done_) {
      Sleep(250);
      if (g_stop_asked.exchange(false)) on_request_(OutsideRequest::stop);
    }
  });
}

SignalWatcher::~SignalWatcher() {
  done_ = true;
  if (thread_.joinable()) thread_.join();
  SetConsoleCtrlHandler(on_console_event, FALSE);
}

long raise_open_file_limit() { return 0; }  // sockets are not counted against such a limit

}  // namespace lumetra::platform
