#pragma once
// The requests an operator sends a server from outside: stop (SIGTERM, SIGINT; Windows: Ctrl-C,
// Ctrl-Break, the console closing) and reload (SIGHUP; Windows has none), each handed to a
// function on the watcher's own thread, so no other thread is ever interrupted by them.
#include <atomic>
#include <functional>
#include <thread>

namespace lumetra::platform {

enum class OutsideRequest { stop, reload };

class SignalWatcher {
 public:
  // Takes the signals away from every thread (call it before starting other threads) and
  // starts watching for them.
  explicit SignalWatcher(std::function<void(OutsideRequest)> on_request);
  ~SignalWatcher();  // stops watching and joins its thread
  SignalWatcher(const SignalWatcher&) = delete;
  SignalWatcher& operator=(const SignalWatcher&) = delete;

 private:
  std::function<void(OutsideRequest)> on_request_;
  std::atomic<bool> done_{false};
  std::thread thread_;
};

// The open files this process may hold, raised first to the most the system allows it; 0
// when the system sets no such limit.
long raise_open_file_limit();

}  // namespace lumetra::platform
