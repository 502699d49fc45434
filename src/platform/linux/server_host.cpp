/*
 * Connects a server process to its Linux host: signals become stop or reload requests, the
 * descriptor limit is raised, connections are shed when descriptors run out, and files are flushed
 * to disk. The signal watcher must exist before other threads start, and its callback runs on the
 * watcher's own thread. The file functions return 0 or an errno value.
 */
#include "platform/server_host.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <ctime>

namespace lumetra::platform {

namespace {

sigset_t watched() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGHUP);
  return set;
}

}  // namespace

SignalWatcher::SignalWatcher(std::function<void(OutsideRequest)> on_request)
    : on_request_(std::move(on_request)) {
  const sigset_t set = watched();
  // Blocked signals stay pending until sigtimedwait collects them; unblocked, SIGTERM would end
  // the process by default.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);  // threads started later inherit the mask
  // a peer gone while TLS writes its last words must not end the server
  std::signal(SIGPIPE, SIG_IGN);
  thread_ = std::thread([this, set] {
    while (!done_) {
      const timespec wait{0, 250'000'000};  // looks at done_ four times a second
      const int received = sigtimedwait(&set, nullptr, &wait);
      if (received < 0) continue;  // time-out or interrupted
      on_request_(received == SIGHUP ? OutsideRequest::reload : OutsideRequest::stop);
    }
  });
}

SignalWatcher::~SignalWatcher() {
  done_ = true;
  if (thread_.joinable()) thread_.join();
}

// Returns the soft limit now in force: soft 1024 with hard 4096 gives 4096, or 1024 if the raise
// is refused. 0 means unreadable or unlimited.
long raise_open_file_limit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  if (limit.rlim_cur < limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  if (limit.rlim_cur == RLIM_INFINITY) return 0;
  return static_cast<long>(limit.rlim_cur);
}

SocketHandle tcp_accept_or_shed(SocketHandle listener, std::chrono::milliseconds timeout,
                                bool& out_of_descriptors) {
  // one descriptor held back for the moment all others are taken
  static int spare = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  out_of_descriptors = false;
  if (wait_readable(listener, timeout) != Wait::ready) return -1;
  const int fd = ::accept4(static_cast<int>(listener), nullptr, nullptr, SOCK_CLOEXEC);
  if (fd >= 0) return fd;
  if (errno != EMFILE && errno != ENFILE) return -1;
  out_of_descriptors = true;
  // Left in the queue, the connection would keep the listener readable and a caller's loop
  // spinning. Closing the spare frees one slot to accept and drop it.
  if (spare >= 0) {
    ::close(spare);
    const int shed = ::accept4(static_cast<int>(listener), nullptr, nullptr, SOCK_CLOEXEC);
    if (shed >= 0) ::close(shed);
    spare = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  }
  return -1;
}

int write_private_file_synced(const std::filesystem::path& path, std::string_view text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return errno;
  int error = ::fchmod(fd, 0600) == 0 ? 0 : errno;  // an older file keeps its mode otherwise
  std::size_t done = 0;
  while (error == 0 && done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) error = errno;
    else done += static_cast<std::size_t>(n);
  }
  if (error == 0 && ::fsync(fd) != 0) error = errno;
  // close can still report a failed write, but an earlier error takes precedence.
  if (::close(fd) != 0 && error == 0) error = errno;
  return error;
}

// Syncing a file does not make its new or renamed directory entry durable; that takes an fsync of
// the folder.
int sync_folder(const std::filesystem::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  const int error = ::fsync(fd) == 0 ? 0 : errno;
  ::close(fd);
  return error;
}

}  // namespace lumetra::platform
