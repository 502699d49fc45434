#pragma once
// Listening, accepting and connecting TCP sockets, a bidirectional relay of two connected
// streams inside the kernel, and UDP sockets addressed by peer: what a relay server needs.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/socket.hpp"

namespace lumetra::platform {

inline constexpr SocketHandle kNoSocket = -1;

// A TCP listener on host:port (port 0: a free one), address reuse on; kNoSocket with the
// reason in error on failure.
SocketHandle tcp_listen(const std::string& host, int port, int backlog, std::string& error);
// Waits up to timeout for a connection: the new socket, or kNoSocket on time-out or error.
SocketHandle tcp_accept(SocketHandle listener, std::chrono::milliseconds timeout);
// Connects to host:port (numeric or a name) within timeout; kNoSocket with error on failure.
SocketHandle tcp_connect(const std::string& host, int port, std::chrono::milliseconds timeout,
                         std::string& error);
// Switches a socket between blocking and non-blocking calls.
void set_non_blocking(SocketHandle sock, bool on);
// Turns off the send delay for small writes.
void set_no_delay(SocketHandle sock);
// Copies what has arrived without taking it: the count, 0 at the peer's end, -1 on an error.
long peek_some(SocketHandle sock, char* data, std::size_t size);
// Sends all of data within timeout; false on an error or time-out.
bool send_all(SocketHandle sock, const char* data, std::size_t size,
              std::chrono::milliseconds timeout);

// What a relay of two streams did.
struct RelayTotals {
  std::uint64_t a_to_b = 0;
  std::uint64_t b_to_a = 0;
  bool idle = false;  // ended because neither side sent anything for idle_timeout
};
// Copies bytes both ways between the connected sockets a and b until one side's stream has
// ended and all its bytes are through, a socket fails, neither side sends for idle_timeout,
// or stop becomes true (looked at every 250 ms). The bytes move inside the
// kernel (never into this process). Closes neither socket.
RelayTotals relay_streams(SocketHandle a, SocketHandle b, std::chrono::milliseconds idle_timeout,
                          const std::atomic<bool>& stop);

// A datagram peer's address, comparable and hashable.
struct DatagramPeer {
  unsigned char bytes[28] = {};
  std::uint32_t size = 0;
  bool operator==(const DatagramPeer& other) const;
  std::size_t hash() const;
  std::string ip() const;  // numeric address without the port
  int port() const;
};
struct DatagramPeerHash {
  std::size_t operator()(const DatagramPeer& peer) const { return peer.hash(); }
};

// A UDP socket bound to host:port (0: a free port); kNoSocket with error on failure.
SocketHandle udp_bind(const std::string& host, int port, std::string& error);
// Resolves host:port into a peer address; false when it cannot.
bool datagram_peer(const std::string& host, int port, DatagramPeer& peer);
// Receives one datagram of at most size bytes (a longer one is cut and reported as size + 1):
// the length, or -1 on an error.
long udp_receive(SocketHandle sock, char* data, std::size_t size, DatagramPeer& from);
// Sends one datagram; false when the system refused it.
bool udp_send(SocketHandle sock, const char* data, std::size_t size, const DatagramPeer& to);

// Which of two sockets have something to read (or an end, or an error) after a wait.
struct ReadyPair {
  bool a = false;
  bool b = false;
};
// Waits up to timeout until a or b has something to read; both false on time-out or error.
ReadyPair wait_readable_either(SocketHandle a, SocketHandle b, std::chrono::milliseconds timeout);

// Resident memory of this process in bytes (0 when unknown).
std::size_t resident_memory();

}  // namespace lumetra::platform
