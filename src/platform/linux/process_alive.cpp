#include "platform/process_alive.hpp"

#include <signal.h>

#include <cerrno>

namespace lumetra::platform {

bool process_alive(int pid) {
  if (pid <= 0) return false;
  // signal 0 only checks: EPERM means the process exists but belongs to someone else
  return ::kill(pid, 0) == 0 || errno == EPERM;
}

}  // namespace lumetra::platform
