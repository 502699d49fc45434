/*
 * Finds the Unix socket of a local Discord client and carries bytes over it. Callers take
 * candidate paths from discord_ipc_endpoints, can test one with discord_ipc_exists, and pass it to
 * open_discord_ipc, which returns a UnixConnection that owns the descriptor and closes it when
 * destroyed. The socket is non-blocking, so write_all does its own waiting with poll, and
 * still_open can probe without stalling.
 */
#include "platform/discord_ipc.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace lumetra::platform {
namespace {

class UnixConnection final : public IpcConnection {
 public:
  explicit UnixConnection(int fd) : fd_(fd) {}
  ~UnixConnection() override { ::close(fd_); }

  bool write_all(std::string_view bytes, std::chrono::milliseconds timeout) override {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!bytes.empty()) {
      // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error, and so a false return;
      // without it SIGPIPE could end the process.
      const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) {
        bytes.remove_prefix(static_cast<std::size_t>(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return false;
      // Worked out afresh on each pass, so a run of partial writes cannot stretch the timeout once
      // the socket is full.
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;  // the other end does not read
      pollfd entry{fd_, POLLOUT, 0};
      if (::poll(&entry, 1, static_cast<int>(left.count())) < 0 && errno != EINTR) return false;
    }
    return true;
  }

  bool still_open() override {
    char buffer[4096];
    for (;;) {
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n > 0) continue;  // Discord's answers, which nothing needs
      if (n == 0) return false;
      if (errno == EINTR) continue;
      // Nothing left to read but no end of stream: the peer is still connected.
      return errno == EAGAIN || errno == EWOULDBLOCK;
    }
  }

 private:
  int fd_;
};

std::string runtime_dir() {
  const char* dir = std::getenv("XDG_RUNTIME_DIR");
  std::string text = dir ? dir : "";
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

}  // namespace

std::vector<std::string> discord_ipc_endpoints() {
  std::vector<std::string> folders;
  const std::string runtime = runtime_dir();
  if (!runtime.empty()) folders.push_back(runtime);
  folders.push_back("/tmp");
  if (!runtime.empty()) {
    folders.push_back(runtime + "/app/com.discordapp.Discord");
    folders.push_back(runtime + "/snap.discord");
  }
  std::vector<std::string> names;
  // Four folders give 40 paths when the runtime folder is known, /tmp alone gives 10.
  for (const auto& folder : folders)
    for (int n = 0; n <= 9; ++n) names.push_back(folder + "/discord-ipc-" + std::to_string(n));
  return names;
}

bool discord_ipc_exists(const std::string& name) {
  struct stat info {};
  return ::stat(name.c_str(), &info) == 0;
}

std::unique_ptr<IpcConnection> open_discord_ipc(const std::string& name) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The strict limit leaves room for the terminating zero that address{} already put there:
  // sun_path has 108 bytes on Linux, so 107 characters fit.
  if (name.empty() || name.size() >= sizeof address.sun_path) return nullptr;
  std::memcpy(address.sun_path, name.data(), name.size());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return nullptr;
  // non-blocking: a listener whose queue is full refuses at once instead of holding us up
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return nullptr;
  }
  return std::make_unique<UnixConnection>(fd);
}

}  // namespace lumetra::platform
