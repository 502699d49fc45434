#pragma once
// A stand-in for the Discord client's IPC endpoint: a Unix socket at a path, which records
// every frame it receives byte for byte. It can be stopped and started again at the same path
// (Discord restarting), and can misbehave: close each connection at once, or never read.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "util/json.hpp"

namespace lumetra::testing {

class FakeDiscord {
 public:
  enum class Mode { normal, close_at_once, never_read };

  struct Frame {
    int connection = 0;  // 1 for the first connection accepted, counting across restarts
    std::uint32_t op = 0;
    std::string raw;      // header and payload as received
    std::string payload;
    Json json() const;    // the payload parsed
  };

  explicit FakeDiscord(std::filesystem::path path, Mode mode = Mode::normal);
  ~FakeDiscord();
  FakeDiscord(const FakeDiscord&) = delete;
  FakeDiscord& operator=(const FakeDiscord&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // Listens again (after stop), in the given mode.
  void start(Mode mode = Mode::normal);
  // Closes the listener and every connection and removes the socket file.
  void stop();

  std::vector<Frame> frames() const;
  int connections() const;
  // Waits until at least n frames arrived (about five seconds at most).
  bool wait_frames(std::size_t n) const;

 private:
  struct State;
  std::filesystem::path path_;
  std::shared_ptr<State> state_;
};

}  // namespace lumetra::testing
