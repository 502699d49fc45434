#pragma once
// Relay bridges: they carry an emulator's netplay traffic between the loopback interface and
// the master server's relay, so that neither player has to open a port. TCP bridges pair by a
// line-based handshake and then splice the two streams; UDP bridges keep registering with the
// relay and forward every other datagram unchanged.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "platform/net.hpp"
#include "util/json.hpp"

namespace lumetra::netplay {

inline constexpr std::size_t LINE_LIMIT = 64;      // longest handshake line
inline constexpr std::size_t DATAGRAM_BUF = 4096;  // largest datagram forwarded
inline constexpr int RA_HOST_PORT = 55435;
inline constexpr int TCP_RELAY_PORT = 8900;
inline constexpr int UDP_RELAY_PORT = 8901;

// A relay's address.
struct RelayAddr {
  std::string host;
  int port = 0;
};

// The TCP and UDP relay addresses of a relay descriptor: its host and port, or the master's
// host name and the default port where a part is missing, empty or unusable (a host that is
// not a host name or address, a port outside 1-65535). A port may be a string of digits.
RelayAddr relay_addr_from(const Json& relay, const std::string& master_host);
RelayAddr udp_relay_addr_from(const Json& relay, const std::string& master_host);
// The same with the configured master's host name.
RelayAddr _relay_addr(const Json& relay);
RelayAddr _udp_relay_addr(const Json& relay);
// True for a host name or a numeric address (letters, digits, '.', '-', ':'; 1-253 long).
bool valid_relay_host(std::string_view host);

// What follows HOST or JOIN on a relay line or in a registration: the session code, and the
// relay ticket the lobby gave this player after one space (the code alone when there is none).
std::string _relay_pass(const std::string& code, const std::string& ticket);

// Collects one handshake line byte by byte: it ends at an LF (not kept) or at LINE_LIMIT bytes.
class LineReader {
 public:
  // Adds a byte; true when the line is complete.
  bool feed(char c);
  const std::string& line() const { return line_; }
  bool complete() const { return complete_; }

 private:
  std::string line_;
  bool complete_ = false;
};

// A stop signal that threads can wait on.
class StopSignal {
 public:
  void set();
  bool is_set() const { return flag_.load(); }
  // Waits up to d; true when the signal is set.
  bool wait_for(std::chrono::milliseconds d);
  const std::atomic<bool>& flag() const { return flag_; }

 private:
  std::atomic<bool> flag_{false};
  std::mutex mutex_;
  std::condition_variable cv_;
};

// What every bridge offers the session: start, and stop, which ends the bridge's thread and
// every socket it holds before it returns.
class Bridge {
 public:
  virtual ~Bridge();
  void start();
  void stop();
  bool running() const { return running_.load(); }

 protected:
  virtual void run() = 0;
  StopSignal stop_;

 private:
  std::thread thread_;
  std::mutex thread_mutex_;
  std::atomic<bool> running_{false};
};

// Hosting RetroArch: registers the code at the relay, waits for a joiner, then splices the
// relay connection onto RetroArch's listening port; again after every finished game.
class HostBridge : public Bridge {
 public:
  HostBridge(RelayAddr relay, std::string code, std::string ticket, int target_port = RA_HOST_PORT);
  ~HostBridge() override;

 protected:
  void run() override;

 private:
  void one_turn();
  RelayAddr relay_;
  std::string pass_;  // code and ticket
  int target_port_;
};

// Joining RetroArch: pairs with the host through the relay (prepare), then lets the local
// RetroArch connect to its loopback port and splices that connection onto the relay.
class JoinBridge : public Bridge {
 public:
  JoinBridge(RelayAddr relay, std::string code, std::string ticket);
  ~JoinBridge() override;
  // Opens the local listener and pairs at the relay; false (everything closed) on failure.
  bool prepare();
  int local_port() const { return local_port_; }
  // Set once the local RetroArch has connected to the bridge.
  const StopSignal& connected() const { return connected_; }

 protected:
  void run() override;

 private:
  RelayAddr relay_;
  std::string pass_;  // code and ticket
  StopSignal connected_;
  int local_port_ = 0;
  platform::SocketHandle listener_ = platform::kNoSocket;
  platform::SocketHandle relay_sock_ = platform::kNoSocket;
};

// Hosting Dolphin or Flycast Dojo: forwards datagrams between the relay and the emulator's
// UDP port on 127.0.0.1.
class UDPHostBridge : public Bridge {
 public:
  UDPHostBridge(RelayAddr relay, const std::string& code, const std::string& ticket,
                int emulator_port);
  ~UDPHostBridge() override;

 protected:
  void run() override;

 private:
  RelayAddr relay_;
  std::string registration_;
  int emulator_port_;
  bool relay_seen_ = false;
  bool emulator_seen_ = false;
};

// Joining Dolphin or Flycast Dojo: a loopback UDP port the emulator sends to, forwarded to and
// from the relay.
class UDPJoinBridge : public Bridge {
 public:
  UDPJoinBridge(RelayAddr relay, const std::string& code, const std::string& ticket);
  ~UDPJoinBridge() override;
  // Binds the local socket; false when it cannot.
  bool prepare();
  int local_port() const { return local_port_; }

 protected:
  void run() override;

 private:
  RelayAddr relay_;
  std::string registration_;
  int local_port_ = 0;
  platform::SocketHandle local_ = platform::kNoSocket;
  bool relay_seen_ = false;
  bool emulator_seen_ = false;
};

// Copies both ways between two connected sockets until either stream ends, a socket fails or
// stop is set; then closes both. Quiet moments never end it.
void _blocking_splice(platform::SocketHandle a, platform::SocketHandle b, const StopSignal& stop);

}  // namespace lumetra::netplay
