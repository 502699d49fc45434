/*
 * Turns console control events into stop requests for the server, and accepts connections while
 * telling a shortage of sockets or buffers from other failures. An event only sets a flag; the
 * watcher's own thread polls it and makes the callback, so the callback must be fit to run on that
 * thread.
 */
#include "platform/server_host.hpp"

#include <winsock2.h>
#include <windows.h>

#include "platform/files.hpp"

namespace lumetra::platform {

namespace {

// The console's control handler runs on a thread the system makes; it hands the request to
// the watcher's thread through this flag.
std::atomic<bool> g_stop_asked{false};

BOOL WINAPI on_console_event(DWORD event) {
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT || event == CTRL_CLOSE_EVENT ||
      event == CTRL_SHUTDOWN_EVENT) {
    g_stop_asked = true;
    // TRUE ends the search through the handlers, so for Ctrl+C the default one, which exits the
    // process, is not reached.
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
      // Reading and clearing in one step loses no request; several events within one 250 ms sleep
      // become a single callback.
      if (g_stop_asked.exchange(false)) on_request_(OutsideRequest::stop);
    }
  });
}

SignalWatcher::~SignalWatcher() {
  done_ = true;
  // The thread uses this object's members, so it must end before they go; the wait can last one
  // sleep plus a running callback.
  if (thread_.joinable()) thread_.join();
  SetConsoleCtrlHandler(on_console_event, FALSE);
}

long raise_open_file_limit() { return 0; }  // sockets are not counted against such a limit

SocketHandle tcp_accept_or_shed(SocketHandle listener, std::chrono::milliseconds timeout,
                                bool& out_of_descriptors) {
  out_of_descriptors = false;
  // A timeout and a failed wait both return -1 with the flag left false.
  if (wait_readable(listener, timeout) != Wait::ready) return -1;
  const SOCKET s = ::accept(static_cast<SOCKET>(listener), nullptr, nullptr);
  if (s != INVALID_SOCKET) return static_cast<SocketHandle>(s);
  const int error = WSAGetLastError();
  out_of_descriptors = error == WSAEMFILE || error == WSAENOBUFS;
  return -1;
}

int write_private_file_synced(const std::filesystem::path& path, std::string_view text) {
  return write_file_synced(path, text);
}

int sync_folder(const std::filesystem::path&) { return 0; }

}  // namespace lumetra::platform
