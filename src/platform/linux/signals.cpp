/*
 * Delivers SIGTERM, SIGINT and SIGHUP as calls on a dedicated thread, free of the limits on code
 * inside a signal handler, and raises the open-file limit. Build the watcher before starting other
 * threads: one that has these signals unblocked could receive them with their default action.
 */
#include "platform/signals.hpp"

#include <sys/resource.h>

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
  pthread_sigmask(SIG_BLOCK, &set, nullptr);  // threads started later inherit the mask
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
  // The thread notices the flag only after its current wait or callback, so the join can take
  // about 250 ms or longer.
  done_ = true;
  if (thread_.joinable()) thread_.join();
}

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

}  // namespace lumetra::platform
