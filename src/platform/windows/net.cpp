/*
 * Wraps Winsock for TCP and UDP behind plain socket handles, with timeouts built on polling. Host
 * names go through resolve, which gives one address that the listen, connect and bind functions
 * use to create a socket of the matching family; on failure they fill error and return kNoSocket.
 * relay_streams copies between two connected sockets until one side ends, an error occurs, the
 * link idles or it is told to stop. DatagramPeer keeps a raw socket address, so a received sender
 * can be compared, hashed and answered without resolving anything.
 */
#include "platform/net.hpp"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <psapi.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace lumetra::platform {
namespace {

SOCKET sock_of(SocketHandle s) { return static_cast<SOCKET>(s); }

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Milliseconds left until the deadline, rounded down and never negative, because WSAPoll takes a
// negative timeout as waiting forever.
int poll_ms(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::max<long long>(0, left));
}

// Takes only the first address found, IPv4 or IPv6. An empty host is passed as null, which without
// AI_PASSIVE means the loopback address, not all interfaces.
bool resolve(const std::string& host, int port, int socktype, sockaddr_storage& out, int& size,
             std::string& error) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = socktype;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (::getaddrinfo(host.empty() ? nullptr : host.c_str(), service.c_str(), &hints, &found) != 0 ||
      !found) {
    error = "cannot resolve " + host;
    return false;
  }
  // The address belongs to the list, so it is copied out before the list is freed.
  std::memcpy(&out, found->ai_addr, found->ai_addrlen);
  size = static_cast<int>(found->ai_addrlen);
  ::freeaddrinfo(found);
  return true;
}

std::string last_error() { return "socket error " + std::to_string(::WSAGetLastError()); }

}  // namespace

SocketHandle tcp_listen(const std::string& host, int port, int backlog, std::string& error) {
  sockaddr_storage address{};
  int size = 0;
  if (!resolve(host, port, SOCK_STREAM, address, size, error)) return kNoSocket;
  const SOCKET s = ::socket(address.ss_family, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) {
    error = last_error();
    return kNoSocket;
  }
  // Must be set before bind; it keeps another socket from binding the same port while this one
  // holds it, even with SO_REUSEADDR.
  BOOL yes = TRUE;
  ::setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes), sizeof yes);
  if (::bind(s, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(s, backlog) != 0) {
    // The text is built before closesocket, which could replace the last error.
    error = "cannot listen on " + host + ":" + std::to_string(port) + ": " + last_error();
    ::closesocket(s);
    return kNoSocket;
  }
  return static_cast<SocketHandle>(s);
}

SocketHandle tcp_accept(SocketHandle listener, std::chrono::milliseconds timeout) {
  // A timeout and a failed accept look the same to the caller: both give kNoSocket.
  if (wait_readable(listener, timeout) != Wait::ready) return kNoSocket;
  const SOCKET s = ::accept(sock_of(listener), nullptr, nullptr);
  return s == INVALID_SOCKET ? kNoSocket : static_cast<SocketHandle>(s);
}

SocketHandle tcp_connect(const std::string& host, int port, std::chrono::milliseconds timeout,
                         std::string& error) {
  sockaddr_storage address{};
  int size = 0;
  if (!resolve(host, port, SOCK_STREAM, address, size, error)) return kNoSocket;
  const SOCKET s = ::socket(address.ss_family, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) {
    error = last_error();
    return kNoSocket;
  }
  // A blocking connect would wait as long as the system likes; in non-blocking mode it reports
  // WSAEWOULDBLOCK and the wait below applies our timeout.
  set_non_blocking(static_cast<SocketHandle>(s), true);
  if (::connect(s, reinterpret_cast<sockaddr*>(&address), size) != 0 &&
      ::WSAGetLastError() == WSAEWOULDBLOCK) {
    if (wait_writable(static_cast<SocketHandle>(s), timeout) != Wait::ready) {
      error = "timed out";
      ::closesocket(s);
      return kNoSocket;
    }
    // Being ready does not prove that the connection was made; SO_ERROR holds the outcome, with
    // zero for success.
    int soerr = 0;
    int len = sizeof soerr;
    ::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&soerr), &len);
    if (soerr != 0) {
      error = "socket error " + std::to_string(soerr);
      ::closesocket(s);
      return kNoSocket;
    }
  }
  // Callers get the socket back in blocking mode.
  set_non_blocking(static_cast<SocketHandle>(s), false);
  return static_cast<SocketHandle>(s);
}

void set_non_blocking(SocketHandle sock, bool on) {
  u_long mode = on ? 1 : 0;
  ::ioctlsocket(sock_of(sock), FIONBIO, &mode);
}

void set_no_delay(SocketHandle sock) {
  BOOL yes = TRUE;
  ::setsockopt(sock_of(sock), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&yes), sizeof yes);
}

// The bytes stay queued, so a later receive gets them again. The size is capped because recv takes
// an int. Zero means the other side closed, a negative result an error.
long peek_some(SocketHandle sock, char* data, std::size_t size) {
  return ::recv(sock_of(sock), data, static_cast<int>(std::min<std::size_t>(size, 1 << 30)), MSG_PEEK);
}

bool send_all(SocketHandle sock, const char* data, std::size_t size,
              std::chrono::milliseconds timeout) {
  // One deadline covers the whole message, so a slow receiver cannot renew the timeout with each
  // partial send. When the result is false, part of the data may already be sent.
  const auto deadline = Clock::now() + timeout;
  while (size > 0) {
    if (wait_writable(sock, milliseconds(poll_ms(deadline))) != Wait::ready) return false;
    const long n = send_some(sock, data, size);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

RelayTotals relay_streams(SocketHandle a, SocketHandle b, std::chrono::milliseconds idle_timeout,
                          const std::atomic<bool>& stop) {
  // Windows has no splice: each direction copies through a buffer of its own.
  RelayTotals totals;
  // One way of the relay. The bytes from start to end are received but not yet sent; when the two
  // are equal the buffer is empty.
  struct Direction {
    SOCKET src, dst;
    std::vector<char> buffer = std::vector<char>(1 << 16);
    std::size_t start = 0, end = 0;
    bool src_ended = false;
    std::uint64_t* total;
  };
  Direction dirs[2] = {{sock_of(a), sock_of(b), std::vector<char>(1 << 16), 0, 0, false, &totals.a_to_b},
                       {sock_of(b), sock_of(a), std::vector<char>(1 << 16), 0, 0, false, &totals.b_to_a}};
  set_non_blocking(a, true);
  set_non_blocking(b, true);
  auto last_activity = Clock::now();
  bool done = false;
  while (!done) {
    bool moved = false;
    for (auto& d : dirs) {
      // Reads only into an empty buffer, so a slow receiver holds back its sender. If 1000 bytes
      // arrive and 600 are sent, start is 600 and end 1000, and the other 400 must go out before
      // the next read.
      if (d.start == d.end && !d.src_ended) {
        const int r = ::recv(d.src, d.buffer.data(), static_cast<int>(d.buffer.size()), 0);
        if (r > 0) { d.start = 0; d.end = static_cast<std::size_t>(r); }
        else if (r == 0) d.src_ended = true;
        else if (::WSAGetLastError() != WSAEWOULDBLOCK) done = true;
      }
      if (d.start < d.end) {
        const int w = ::send(d.dst, d.buffer.data() + d.start, static_cast<int>(d.end - d.start), 0);
        if (w > 0) {
          d.start += static_cast<std::size_t>(w);
          *d.total += static_cast<std::uint64_t>(w);
          moved = true;
        } else if (::WSAGetLastError() != WSAEWOULDBLOCK) {
          done = true;
        }
      }
      // The end of one stream ends the whole relay, but only after that direction has sent what it
      // held.
      if (d.src_ended && d.start == d.end) done = true;
    }
    if (done || stop.load()) break;
    const auto now = Clock::now();
    // Only sent bytes count as activity, as they do for the totals.
    if (moved) last_activity = now;
    if (now - last_activity >= idle_timeout) {
      totals.idle = true;
      break;
    }
    // Each socket is the source of one direction and the destination of the other, so both
    // directions add their events to the same two entries. An empty direction must not ask for
    // writability, which is nearly always there and would make the loop spin. The wait is at most
    // 250 ms so that stop is noticed; the extra millisecond makes up for poll_ms rounding down, as
    // 0.4 ms left would otherwise give a wait of zero.
    WSAPOLLFD fds[2] = {{sock_of(a), 0, 0}, {sock_of(b), 0, 0}};
    for (auto& d : dirs) {
      WSAPOLLFD& src = d.src == sock_of(a) ? fds[0] : fds[1];
      WSAPOLLFD& dst = d.dst == sock_of(a) ? fds[0] : fds[1];
      if (d.start < d.end) dst.events |= POLLWRNORM;
      else if (!d.src_ended) src.events |= POLLRDNORM;
    }
    ::WSAPoll(fds, 2, std::min(250, poll_ms(last_activity + idle_timeout) + 1));
  }
  // Both sockets go back to blocking mode and stay open; closing them is left to the caller.
  set_non_blocking(a, false);
  set_non_blocking(b, false);
  return totals;
}

bool DatagramPeer::operator==(const DatagramPeer& other) const {
  return size == other.size && std::memcmp(bytes, other.bytes, size) == 0;
}

// Covers the same size bytes that operator== compares, so equal peers get equal hashes.
std::size_t DatagramPeer::hash() const {
  std::size_t h = 1469598103934665603ull;
  for (std::uint32_t i = 0; i < size; ++i) h = (h ^ bytes[i]) * 1099511628211ull;
  return h;
}

// The bytes are copied into a sockaddr_storage, which has the alignment the casts need. A family
// other than IPv4 or IPv6 gives an empty text here and 0 from port.
std::string DatagramPeer::ip() const {
  sockaddr_storage address{};
  std::memcpy(&address, bytes, std::min<std::size_t>(size, sizeof bytes));
  char text[INET6_ADDRSTRLEN] = {};
  if (address.ss_family == AF_INET)
    ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in&>(address).sin_addr, text, sizeof text);
  else if (address.ss_family == AF_INET6)
    ::inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6&>(address).sin6_addr, text, sizeof text);
  return text;
}

int DatagramPeer::port() const {
  sockaddr_storage address{};
  std::memcpy(&address, bytes, std::min<std::size_t>(size, sizeof bytes));
  if (address.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in&>(address).sin_port);
  if (address.ss_family == AF_INET6)
    return ntohs(reinterpret_cast<sockaddr_in6&>(address).sin6_port);
  return 0;
}

SocketHandle udp_bind(const std::string& host, int port, std::string& error) {
  sockaddr_storage address{};
  int size = 0;
  if (!resolve(host, port, SOCK_DGRAM, address, size, error)) return kNoSocket;
  const SOCKET s = ::socket(address.ss_family, SOCK_DGRAM, IPPROTO_UDP);
  if (s == INVALID_SOCKET) {
    error = last_error();
    return kNoSocket;
  }
  if (::bind(s, reinterpret_cast<sockaddr*>(&address), size) != 0) {
    error = "cannot bind udp " + host + ":" + std::to_string(port) + ": " + last_error();
    ::closesocket(s);
    return kNoSocket;
  }
  return static_cast<SocketHandle>(s);
}

// Resolves once so that udp_send can reuse the address; the reason for a failure is dropped.
bool datagram_peer(const std::string& host, int port, DatagramPeer& peer) {
  sockaddr_storage address{};
  int size = 0;
  std::string error;
  if (!resolve(host, port, SOCK_DGRAM, address, size, error)) return false;
  peer.size = std::min<std::uint32_t>(static_cast<std::uint32_t>(size), sizeof peer.bytes);
  std::memcpy(peer.bytes, &address, peer.size);
  return true;
}

long udp_receive(SocketHandle sock, char* data, std::size_t size, DatagramPeer& from) {
  sockaddr_storage address{};
  int address_size = sizeof address;
  const int n = ::recvfrom(sock_of(sock), data, static_cast<int>(size), 0,
                           reinterpret_cast<sockaddr*>(&address), &address_size);
  // Winsock reports a datagram larger than the buffer as an error, although it fills the buffer
  // and the sender's address. The result is then size + 1, such as 1501 for a 1500-byte buffer, so
  // callers can tell a cut datagram from one that just fits.
  const bool truncated = n < 0 && ::WSAGetLastError() == WSAEMSGSIZE;
  if (n < 0 && !truncated) return -1;
  from = DatagramPeer{};
  from.size = std::min<std::uint32_t>(static_cast<std::uint32_t>(address_size), sizeof from.bytes);
  std::memcpy(from.bytes, &address, from.size);
  return truncated ? static_cast<long>(size) + 1 : n;
}

bool udp_send(SocketHandle sock, const char* data, std::size_t size, const DatagramPeer& to) {
  return ::sendto(sock_of(sock), data, static_cast<int>(size), 0,
                  reinterpret_cast<const sockaddr*>(to.bytes), static_cast<int>(to.size)) ==
         static_cast<int>(size);
}

// The working set in bytes, or 0 when the system does not tell.
std::size_t resident_memory() {
  PROCESS_MEMORY_COUNTERS counters{};
  if (!::K32GetProcessMemoryInfo(::GetCurrentProcess(), &counters, sizeof counters)) return 0;
  return counters.WorkingSetSize;
}

ReadyPair wait_readable_either(SocketHandle a, SocketHandle b, std::chrono::milliseconds timeout) {
  WSAPOLLFD fds[2] = {{sock_of(a), POLLRDNORM, 0}, {sock_of(b), POLLRDNORM, 0}};
  ReadyPair ready;
  const int n = ::WSAPoll(fds, 2, static_cast<int>(std::max<long long>(0, timeout.count())));
  if (n <= 0) return ready;
  // Hang-ups and errors count as ready too, so the caller finds them on its next receive instead
  // of waiting on a dead socket.
  ready.a = fds[0].revents != 0;
  ready.b = fds[1].revents != 0;
  return ready;
}

}  // namespace lumetra::platform
