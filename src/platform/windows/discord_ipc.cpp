/*
 * Lists, probes and opens the named pipes of Discord's local IPC. An opened pipe is wrapped in a
 * PipeConnection, which owns the handle, bounds each write by a deadline and can tell whether the
 * other end is still there. Its two operations reset and wait on the same event, so calls on one
 * connection must not overlap.
 */
#include "platform/discord_ipc.hpp"

#include <algorithm>

#include "platform/windows/wide.hpp"

namespace lumetra::platform {
namespace {

// A pipe opened for overlapped I/O, so that a write to a client that never reads can be given
// up after its time-out instead of blocking the caller for good.
class PipeConnection final : public IpcConnection {
 public:
  explicit PipeConnection(HANDLE pipe) : pipe_(pipe), event_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

  bool write_all(std::string_view bytes, std::chrono::milliseconds timeout) override {
    if (!event_) return false;
    // One deadline covers all chunks, so a slow reader cannot renew the time-out with each partial
    // write.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!bytes.empty()) {
      OVERLAPPED overlapped{};
      overlapped.hEvent = event_.get();
      ::ResetEvent(event_.get());
      DWORD written = 0;
      const DWORD size = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 20));
      if (!::WriteFile(pipe_.get(), bytes.data(), size, &written, &overlapped)) {
        if (::GetLastError() != ERROR_IO_PENDING) return false;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        const DWORD wait = left.count() > 0 ? static_cast<DWORD>(left.count()) : 0;
        // After cancelling, the operation must be waited for: overlapped lives on this stack
        // frame, and the system may write to it until the operation has ended.
        if (::WaitForSingleObject(event_.get(), wait) != WAIT_OBJECT_0) {
          ::CancelIoEx(pipe_.get(), &overlapped);
          ::GetOverlappedResult(pipe_.get(), &overlapped, &written, TRUE);
          return false;
        }
        if (!::GetOverlappedResult(pipe_.get(), &overlapped, &written, FALSE)) return false;
      }
      if (written == 0) return false;
      bytes.remove_prefix(written);
    }
    return true;
  }

  // A failed peek means the pipe is gone. Waiting bytes are read and thrown away, at most 4096 at
  // a time, until none are left: 5000 bytes take two reads, of 4096 and 904.
  bool still_open() override {
    for (;;) {
      DWORD available = 0;
      if (!::PeekNamedPipe(pipe_.get(), nullptr, 0, nullptr, &available, nullptr)) return false;
      if (available == 0) return true;
      char buffer[4096];
      OVERLAPPED overlapped{};
      overlapped.hEvent = event_.get();
      ::ResetEvent(event_.get());
      DWORD read = 0;
      const DWORD size = available < sizeof buffer ? available : static_cast<DWORD>(sizeof buffer);
      if (!::ReadFile(pipe_.get(), buffer, size, &read, &overlapped)) {
        if (::GetLastError() != ERROR_IO_PENDING) return false;
        if (!::GetOverlappedResult(pipe_.get(), &overlapped, &read, TRUE)) return false;
      }
      if (read == 0) return true;
    }
  }

 private:
  win::Handle pipe_;
  win::Handle event_;
};

}  // namespace

std::vector<std::string> discord_ipc_endpoints() {
  std::vector<std::string> names;
  for (int n = 0; n <= 9; ++n) names.push_back("\\\\?\\pipe\\discord-ipc-" + std::to_string(n));
  return names;
}

bool discord_ipc_exists(const std::string& name) {
  // A pipe whose instances are all in use can fail the query with ERROR_PIPE_BUSY, which still
  // proves that it exists.
  return ::GetFileAttributesW(win::widen(name).c_str()) != INVALID_FILE_ATTRIBUTES ||
         ::GetLastError() == ERROR_PIPE_BUSY;
}

std::unique_ptr<IpcConnection> open_discord_ipc(const std::string& name) {
  HANDLE pipe = ::CreateFileW(win::widen(name).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                              OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
  if (pipe == INVALID_HANDLE_VALUE) return nullptr;
  return std::make_unique<PipeConnection>(pipe);
}

}  // namespace lumetra::platform
