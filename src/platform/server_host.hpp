#pragma once
// What a long-running network server needs of the system beyond sockets and files: the
// requests an operator sends it from outside, as many open files as it may hold, an accept
// that never spins when they run out, and files only its own account may read, on the disk
// before they are named.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string_view>
#include <thread>

#include "platform/socket.hpp"

namespace lumetra::platform {

// Stop (SIGTERM, SIGINT; Windows: Ctrl-C, Ctrl-Break, the console closing) and reload (SIGHUP;
// Windows has none), each handed to a function on the watcher's own thread, so no other thread
// is ever interrupted by them.
enum class OutsideRequest { stop, reload };

class SignalWatcher {
 public:
  // Takes the signals away from every thread (call it before starting other threads) and
  // starts watching for them; a write to a closed connection (SIGPIPE) no longer ends the
  // process either.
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

// Waits up to timeout for a connection, like tcp_accept; a connection the system cannot give a
// descriptor is taken on a descriptor kept spare for this and closed at once, so its peer sees
// the end instead of waiting in the queue (and the queue never stays ready, which would spin
// the caller); out_of_descriptors then turns true and kNoSocket (-1) comes back.
SocketHandle tcp_accept_or_shed(SocketHandle listener, std::chrono::milliseconds timeout,
                                bool& out_of_descriptors);

// Writes the whole text to path (created or truncated) for its owner alone (Windows: the
// folder's access rules) and flushes it to the disk; 0 or the system's error number.
int write_private_file_synced(const std::filesystem::path& path, std::string_view text);
// Makes a folder's entries (a file just renamed into it) durable; 0 or the system's error
// number (Windows: always 0, the file system keeps renames itself).
int sync_folder(const std::filesystem::path& folder);

}  // namespace lumetra::platform
