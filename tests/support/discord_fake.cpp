/*
 * Listens on a Unix socket and turns the byte stream of its connections into recorded frames.
 * start() launches one accepting thread, which in normal mode adds a reader thread per connection;
 * the threads share State under its mutex and signal new frames through its condition variable, on
 * which wait_frames() sleeps. stop() wakes the threads through a pipe and joins them before
 * closing any descriptor they use. Frames and the connection count survive a restart, since stop()
 * clears only the sockets and threads.
 */
#include "support/discord_fake.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "util/json_text.hpp"

namespace lumetra::testing {

// Threads hold this through their own shared_ptr copies rather than through the FakeDiscord
// object. The mutex guards the thread list too, because the accepting thread appends to it while
// stop() empties it.
struct FakeDiscord::State {
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  std::vector<Frame> frames;
  int accepted = 0;
  // one run of the listener: its socket, its connections and a pipe that wakes its threads
  int listener = -1;
  int wake[2] = {-1, -1};
  std::vector<int> open;
  std::vector<std::thread> threads;
};

Json FakeDiscord::Frame::json() const {
  auto parsed = util::parse(payload);
  return parsed ? *parsed : Json();
}

namespace {

// Reads exactly size bytes, waking on the stop pipe; false at the end or on stop.
bool read_exactly(int fd, int wake, char* out, std::size_t size) {
  // recv may deliver less than asked, so the loop advances out until size reaches 0. A size of 0
  // succeeds at once, which lets a frame with an empty payload through.
  while (size > 0) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) return false;
    if (fds[1].revents) return false;
    const ssize_t n = ::recv(fd, out, size, 0);
    if (n <= 0) return false;
    out += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

std::uint32_t le32(const char* p) {
  const auto* b = reinterpret_cast<const unsigned char*>(p);
  // Lowest byte first: 2c 01 00 00 gives 44 + 256 = 300. The top byte is cast before its shift so
  // that it cannot run into the sign bit of an int.
  return b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
}

}  // namespace

FakeDiscord::FakeDiscord(std::filesystem::path path, Mode mode)
    : path_(std::move(path)), state_(std::make_shared<State>()) {
  start(mode);
}

FakeDiscord::~FakeDiscord() { stop(); }

void FakeDiscord::start(Mode mode) {
  // Returns at once on first use; on a running fake it also removes the socket file, without which
  // bind would fail on the existing path.
  stop();
  std::filesystem::create_directories(path_.parent_path());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 8) != 0)
    throw std::runtime_error("fake Discord cannot listen at " + path_.string());
  auto state = state_;
  // Held until the thread is in the list, so an early connection waits here before it can touch
  // State.
  std::lock_guard lock(state->mutex);
  state->listener = fd;
  if (::pipe2(state->wake, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  const int wake = state->wake[0];
  state->threads.emplace_back([state, fd, wake, mode] {
    for (;;) {
      pollfd fds[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0 || fds[1].revents) return;
      const int conn = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (conn < 0) continue;
      int number = 0;
      {
        std::lock_guard lock(state->mutex);
        number = ++state->accepted;
        state->changed.notify_all();
        // Counted but never added to open, so stop() does not close this descriptor a second time.
        if (mode == Mode::close_at_once) {
          ::close(conn);
          continue;
        }
        state->open.push_back(conn);
        // The connection stays open without a reader, so a client that keeps sending eventually
        // fills the socket buffers and stalls.
        if (mode == Mode::never_read) continue;
        state->threads.emplace_back([state, conn, wake, number] {
          for (;;) {
            char header[8];
            if (!read_exactly(conn, wake, header, 8)) return;
            Frame frame;
            frame.connection = number;
            frame.op = le32(header);
            const std::uint32_t size = le32(header + 4);
            // A frame announcing more than 64 MiB (67108864 bytes) ends this reader before any
            // memory is reserved for it.
            if (size > (64u << 20)) return;
            frame.payload.resize(size);
            if (!read_exactly(conn, wake, frame.payload.data(), size)) return;
            frame.raw = std::string(header, 8) + frame.payload;
            std::lock_guard lock(state->mutex);
            state->frames.push_back(std::move(frame));
            state->changed.notify_all();
          }
        });
      }
    }
  });
}

void FakeDiscord::stop() {
  {
    std::lock_guard lock(state_->mutex);
    if (state_->listener < 0) return;
    // Nobody reads this byte, so one write wakes the accepting thread and all readers.
    [[maybe_unused]] const auto written = ::write(state_->wake[1], "x", 1);
  }
  // the pipe stays readable, so a reader started while stopping ends at once too
  for (;;) {
    // Joining happens without the mutex, because a thread may need it to finish recording. The
    // accepting thread can still add a reader after the swap, hence another round until the list
    // is found empty.
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(state_->mutex);
      threads.swap(state_->threads);
    }
    if (threads.empty()) break;
    for (auto& t : threads) t.join();
  }
  std::lock_guard lock(state_->mutex);
  for (int fd : state_->open) ::close(fd);
  state_->open.clear();
  ::close(state_->listener);
  state_->listener = -1;
  ::close(state_->wake[0]);
  ::close(state_->wake[1]);
  std::error_code ec;
  std::filesystem::remove(path_, ec);
}

std::vector<FakeDiscord::Frame> FakeDiscord::frames() const {
  std::lock_guard lock(state_->mutex);
  return state_->frames;
}

int FakeDiscord::connections() const {
  std::lock_guard lock(state_->mutex);
  return state_->accepted;
}

bool FakeDiscord::wait_frames(std::size_t n) const {
  // n counts frames since construction, including those from before a restart.
  std::unique_lock lock(state_->mutex);
  return state_->changed.wait_for(lock, std::chrono::seconds(5),
                                  [&] { return state_->frames.size() >= n; });
}

}  // namespace lumetra::testing
