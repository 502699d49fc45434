// The TCP relay bridges, the relay descriptor's fallbacks and what every bridge shares.
#include "lumetra/netplay/bridges.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>

#include "lumetra/master/master.hpp"
#include "util/failure_log.hpp"

namespace lumetra::netplay {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::seconds;
using platform::kNoSocket;
using platform::SocketHandle;

// How often a wait looks at the stop signal.
constexpr milliseconds kSlice(100);

// substr stops at the end of the text, so a text shorter than the prefix simply does not match.
bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// The port of a descriptor part: an integer or a string of digits in 1-65535, else 0.
int port_of(const Json& value) {
  if (value.is_number_integer()) {
    const auto n = value.get<long long>();
    return n >= 1 && n <= 65535 ? static_cast<int>(n) : 0;
  }
  if (value.is_string()) {
    const auto& text = value.get_ref<const std::string&>();
    // Five digits at most keep std::stoi within int; "99999" still parses and is then refused by
    // the range check.
    if (text.empty() || text.size() > 5) return 0;
    if (!std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) return 0;
    const int n = std::stoi(text);
    return n >= 1 && n <= 65535 ? n : 0;
  }
  return 0;
}

// Host and port fall back separately: a part with an unusable host and port 7000 gives the master
// host with port 7000.
RelayAddr addr_of(const Json* part, const std::string& master_host, int default_port) {
  RelayAddr addr{master_host, default_port};
  if (!part || !part->is_object()) return addr;
  const auto host = part->find("host");
  if (host != part->end() && host->is_string() && valid_relay_host(host->get<std::string>()))
    addr.host = host->get<std::string>();
  const auto port = part->find("port");
  if (port != part->end()) {
    if (const int p = port_of(*port)) addr.port = p;
  }
  return addr;
}

// ended separates a dead connection or a stop from a plain timeout, which leaves it false. In
// either case line holds whatever had arrived by then, possibly only part of a line.
struct LineRead {
  std::string line;
  bool ended = false;  // end of stream, a socket error, or the stop signal
};

// Reads one handshake line within timeout, byte by byte so that nothing behind its LF is taken.
LineRead read_line(SocketHandle sock, milliseconds timeout, const StopSignal& stop) {
  LineRead out;
  LineReader reader;
  const auto deadline = Clock::now() + timeout;
  while (!reader.complete()) {
    if (stop.is_set()) {
      out.ended = true;
      break;
    }
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) break;
    // Waiting in slices of at most 100 ms lets the loop notice the stop signal long before a
    // timeout of, say, 20 seconds is over.
    const auto waited = platform::wait_readable(sock, std::min(left, kSlice));
    if (waited == platform::Wait::timeout) continue;
    if (waited == platform::Wait::failed) {
      out.ended = true;
      break;
    }
    char c = 0;
    const long n = platform::receive_some(sock, &c, 1);
    if (n <= 0) {
      out.ended = true;
      break;
    }
    reader.feed(c);
  }
  out.line = reader.line();
  return out;
}

bool send_line(SocketHandle sock, const std::string& line) {
  const std::string text = line + "\n";
  return platform::send_all(sock, text.data(), text.size(), seconds(8));
}

// Resets the caller's handle, so a second call on the same variable does nothing.
void close_sock(SocketHandle& sock) {
  if (sock != kNoSocket) platform::close_socket(sock);
  sock = kNoSocket;
}

std::string quoted(const std::string& text) { return "\"" + master::log_safe(text) + "\""; }

}  // namespace

// The colon lets a bare IPv6 address such as "::1" through. Spaces, slashes, brackets and
// underscores are refused, and addr_of then keeps the master host.
bool valid_relay_host(std::string_view host) {
  if (host.empty() || host.size() > 253 || host.front() == '-' || host.front() == '.') return false;
  return std::all_of(host.begin(), host.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '-' || c == ':';
  });
}

RelayAddr relay_addr_from(const Json& relay, const std::string& master_host) {
  return addr_of(relay.is_object() ? &relay : nullptr, master_host, TCP_RELAY_PORT);
}

// Only the "udp" part counts; without it the defaults apply, even if the descriptor names a host
// for TCP.
RelayAddr udp_relay_addr_from(const Json& relay, const std::string& master_host) {
  const Json* udp = nullptr;
  if (relay.is_object()) {
    const auto it = relay.find("udp");
    if (it != relay.end()) udp = &*it;
  }
  return addr_of(udp, master_host, UDP_RELAY_PORT);
}

RelayAddr _relay_addr(const Json& relay) { return relay_addr_from(relay, master::_master_host()); }
RelayAddr _udp_relay_addr(const Json& relay) {
  return udp_relay_addr_from(relay, master::_master_host());
}

// The relay gets "CODE" or "CODE TICKET" after the HOST or JOIN verb, so an empty ticket must not
// leave a trailing space.
std::string _relay_pass(const std::string& code, const std::string& ticket) {
  return ticket.empty() ? code : code + " " + ticket;
}

// Returns whether the line is complete. The line feed is not stored, and a line that reaches
// LINE_LIMIT counts as complete without one. Bytes fed after that are ignored.
bool LineReader::feed(char c) {
  if (complete_) return true;
  if (c == '\n') {
    complete_ = true;
  } else {
    line_ += c;
    if (line_.size() >= LINE_LIMIT) complete_ = true;
  }
  return complete_;
}

void StopSignal::set() {
  {
    // Changing the flag under the mutex closes the gap between a waiter's check and its sleep;
    // without the lock the notification could fall into that gap and be missed.
    std::lock_guard lock(mutex_);
    flag_ = true;
  }
  cv_.notify_all();
}

// Returns true as soon as the signal is set, at once if it already was, and false when the time
// runs out.
bool StopSignal::wait_for(milliseconds d) {
  std::unique_lock lock(mutex_);
  return cv_.wait_for(lock, d, [this] { return flag_.load(); });
}

// The thread has to be finished before this runs, because run() uses members of the derived class.
// Hence HostBridge and JoinBridge both call stop() in their own destructors.
Bridge::~Bridge() = default;

void Bridge::start() {
  std::lock_guard lock(thread_mutex_);
  // A thread stays joinable after run() has returned, so a second start does nothing until stop()
  // has joined the first.
  if (thread_.joinable()) return;
  // Set before the thread exists; set afterwards, it could overwrite the false left by a run()
  // that ended quickly.
  running_ = true;
  thread_ = std::thread([this] {
    // An exception leaving a thread function would terminate the whole process.
    try {
      run();
    } catch (...) {  // the bridge thread's boundary
      master::_log("bridge failed: " + util::current_failure());
    }
    running_ = false;

  });
}

void Bridge::stop() {
  // The signal goes out before the join, since run() returns early only when it sees it.
  stop_.set();
  std::lock_guard lock(thread_mutex_);
  // A thread cannot join itself, so a call from the bridge thread only sets the signal.
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

// Takes over both sockets: it blocks until the relaying ends and then closes them, so callers must
// not use or close either one afterwards.
void _blocking_splice(SocketHandle a, SocketHandle b, const StopSignal& stop) {
  // a relayed game may stay quiet for as long as the players like
  platform::relay_streams(a, b, std::chrono::hours(24 * 365), stop.flag());
  platform::close_socket(a);
  platform::close_socket(b);
}

// ---- HostBridge

HostBridge::HostBridge(RelayAddr relay, std::string code, std::string ticket, int target_port)
    : relay_(std::move(relay)), pass_(_relay_pass(code, ticket)), target_port_(target_port) {}

HostBridge::~HostBridge() { stop(); }

// Each turn serves at most one joiner over a relay connection of its own, so the next joiner gets
// a fresh registration.
void HostBridge::run() {
  while (!stop_.is_set()) one_turn();
}

// Registers with HOST, expects WAIT, then waits for PAIR, and only then connects to the local
// game. Each early return closes the relay socket, because before the splice this method still
// owns it.
void HostBridge::one_turn() {
  std::string error;
  SocketHandle relay = platform::tcp_connect(relay_.host, relay_.port, seconds(8), error);
  if (relay == kNoSocket) {
    master::_log("host: relay unreachable, retrying");
    // Waiting on the stop signal instead of sleeping spaces out the retries yet still ends at once
    // on stop.
    stop_.wait_for(seconds(2));
    return;
  }
  if (!send_line(relay, "LUMNP1 HOST " + pass_)) {
    close_sock(relay);
    stop_.wait_for(seconds(1));
    return;
  }
  const LineRead first = read_line(relay, seconds(20), stop_);
  if (!starts_with(first.line, "WAIT")) {
    close_sock(relay);
    if (!first.ended || !stop_.is_set()) stop_.wait_for(seconds(2));
    return;
  }
  const auto since = Clock::now();
  bool paired = false;
  // After 90 seconds without a partner the turn ends and the host registers anew. A read begun
  // just before the limit can add its 3 seconds, so the wait may last about 93.
  while (!stop_.is_set() && Clock::now() - since <= seconds(90)) {
    const LineRead got = read_line(relay, seconds(3), stop_);
    if (starts_with(got.line, "PAIR")) {
      paired = true;
      break;
    }
    // Silence keeps the loop going; a closed connection or any text other than PAIR ends the turn.
    if (got.ended || !got.line.empty()) break;
  }
  if (!paired || stop_.is_set()) {
    close_sock(relay);
    return;
  }
  master::_log("host: paired; connecting to RetroArch :" + std::to_string(target_port_));
  SocketHandle game = kNoSocket;
  // The game may not be listening yet, so a refused connection is tried again after a second. The
  // last attempt may overrun the deadline by its own 4 seconds.
  const auto deadline = Clock::now() + seconds(25);
  while (!stop_.is_set() && Clock::now() < deadline) {
    game = platform::tcp_connect("127.0.0.1", target_port_, seconds(4), error);
    if (game != kNoSocket) break;
    stop_.wait_for(seconds(1));
  }
  if (game == kNoSocket) {
    // A stop also leaves game unset, but that is no failure worth logging.
    if (!stop_.is_set())
      master::_log("host: RetroArch not hosting on :" + std::to_string(target_port_) +
                   " \xe2\x80\x94 dropping this join");
    close_sock(relay);
    return;
  }
  master::_log("host: bridged relay <-> RetroArch; game in progress");
  _blocking_splice(relay, game, stop_);
  if (!stop_.is_set()) master::_log("host: peer left; waiting for the next joiner");
}

// ---- JoinBridge

JoinBridge::JoinBridge(RelayAddr relay, std::string code, std::string ticket)
    : relay_(std::move(relay)), pass_(_relay_pass(code, ticket)) {}

JoinBridge::~JoinBridge() {
  // Joins the thread before the sockets are closed, so run() cannot still be using them. The
  // closing matters when prepare() succeeded but the bridge was never started.
  stop();
  close_sock(listener_);
  close_sock(relay_sock_);
}

// Has to succeed before start(), because run() returns at once without both sockets. Each failure
// path leaves both handles at kNoSocket.
bool JoinBridge::prepare() {
  std::string error;
  // Port 0 lets the system pick a free port, and local_address reads it back into local_port_ for
  // the game to connect to.
  listener_ = platform::tcp_listen("127.0.0.1", 0, 1, error);
  if (listener_ == kNoSocket) return false;
  std::string ip;
  if (!platform::local_address(listener_, ip, local_port_)) {
    close_sock(listener_);
    return false;
  }
  relay_sock_ = platform::tcp_connect(relay_.host, relay_.port, seconds(8), error);
  if (relay_sock_ == kNoSocket || !send_line(relay_sock_, "LUMNP1 JOIN " + pass_)) {
    // If the connection was made but sending failed, no error text was filled in, so one is
    // supplied for the log.
    if (error.empty()) error = "the relay closed the connection";
    master::_log("join: relay unreachable: " + master::log_safe(error));
    close_sock(relay_sock_);
    close_sock(listener_);
    return false;
  }
  const LineRead reply = read_line(relay_sock_, seconds(10), stop_);
  if (!starts_with(reply.line, "PAIR")) {
    master::_log("join: relay replied " + quoted(reply.line) + " (host not waiting?)");
    close_sock(relay_sock_);
    close_sock(listener_);
    return false;
  }
  master::_log("join: paired with host; RetroArch will --connect 127.0.0.1:" +
               std::to_string(local_port_));
  return true;
}

void JoinBridge::run() {
  if (listener_ == kNoSocket || relay_sock_ == kNoSocket) return;
  SocketHandle game = kNoSocket;
  const auto deadline = Clock::now() + seconds(45);
  while (!stop_.is_set() && Clock::now() < deadline) {
    // Accepting in 100 ms slices keeps the 45 second wait responsive to the stop signal.
    game = platform::tcp_accept(listener_, kSlice);
    if (game != kNoSocket) break;
  }
  // Exactly one game connection is served, so the port is closed whether or not somebody came.
  close_sock(listener_);
  if (game == kNoSocket) {
    if (!stop_.is_set()) master::_log("join: RetroArch never connected to the local bridge");
    close_sock(relay_sock_);
    return;
  }
  master::_log("join: RetroArch connected; bridging to relay");
  // Must come before the splice, which blocks until the game is over.
  connected_.set();
  // The splice closes this socket. Clearing the member first keeps the destructor from closing the
  // same handle again, when the system may already have given its number to another socket.
  const SocketHandle relay = relay_sock_;
  relay_sock_ = kNoSocket;
  _blocking_splice(relay, game, stop_);
}

}  // namespace lumetra::netplay
