#include "platform/process_watch.hpp"

#include "platform/process.hpp"

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <fstream>
#include <string>
#include <thread>

namespace lumetra::platform {
namespace {

// 'Z' for a process that has ended but is not reaped yet; '\0' when it is gone.
char process_state(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return '\0';
  const auto close = line.rfind(')');
  if (close == std::string::npos || close + 2 >= line.size()) return '\0';
  return line[close + 2];
}

// Kernels without pidfd: look at the process every 200 ms.
bool poll_until_gone(int pid) {
  while (true) {
    if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
    const char state = process_state(pid);
    if (state == '\0' || state == 'Z' || state == 'X') return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
}

}  // namespace

bool wait_for_exit(int pid) {
  if (pid <= 0) return false;
  // a child of ours is reaped by its own thread, which may free the id for a stranger at any
  // moment: its handle is the only safe thing to wait on
  if (auto child = find_child(pid)) {
    child->wait();
    return true;
  }
#ifdef SYS_pidfd_open
  const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (fd >= 0) {
    // the descriptor becomes readable once the process has ended
    pollfd p{fd, POLLIN, 0};
    int rc;
    do {
      rc = ::poll(&p, 1, -1);
    } while (rc < 0 && errno == EINTR);
    ::close(fd);
    return rc > 0;
  }
  if (errno == ESRCH) return false;
#endif
  return poll_until_gone(pid);
}

}  // namespace lumetra::platform
