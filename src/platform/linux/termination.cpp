#include "platform/termination.hpp"

#include <pthread.h>
#include <signal.h>

#include <thread>

namespace lumetra::platform {

// The signals are blocked in this thread and every thread started after it, and taken by one
// waiting thread, so no request thread is interrupted. The waiter lives as long as the process.
void on_termination_request(std::function<void()> handler) {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  std::thread([signals, handler = std::move(handler)] {
    int received = 0;
    sigwait(&signals, &received);
    handler();
  }).detach();
}

}  // namespace lumetra::platform
