/*
 * Wraps POSIX sockets behind a handle type: waits bounded by a deadline, transfers that retry
 * after a signal, address lookup and two ways of closing. Waits tell readiness, time-out and
 * failure apart; transfers return a byte count, or -1 with the reason in errno. No state is kept
 * between calls.
 */
#include "platform/socket.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace lumetra::platform {
namespace {

int fd_of(SocketHandle sock) { return static_cast<int>(sock); }

Wait wait_for(SocketHandle sock, short events, std::chrono::milliseconds timeout) {
  pollfd entry{fd_of(sock), events, 0};
  // A fixed deadline keeps signals from stretching the wait: 500 ms interrupted after 200 polls
  // again for about 300.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // poll takes a negative time-out as "wait forever", so a passed deadline is clamped to 0 and
    // still gets one immediate check.
    const int n = ::poll(&entry, 1, static_cast<int>(std::max<std::int64_t>(0, left.count())));
    if (n > 0) return Wait::ready;  // POLLHUP and POLLERR too: the next call reports them
    if (n == 0) return Wait::timeout;
    if (errno != EINTR) return Wait::failed;
  }
}

// On failure ip and port stay untouched. The port is converted from network to host byte order.
bool address_of(const sockaddr_storage& address, std::string& ip, int& port) {
  char text[INET6_ADDRSTRLEN] = {};
  if (address.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
    if (!::inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text)) return false;
    port = ntohs(v4.sin_port);
  } else if (address.ss_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
    if (!::inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text)) return false;
    port = ntohs(v6.sin6_port);
  } else {
    return false;
  }
  ip = text;
  return true;
}

}  // namespace

void reuse_address(SocketHandle sock) {
  int yes = 1;
  ::setsockopt(fd_of(sock), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
}

bool set_listen_backlog(SocketHandle sock, int backlog) {
  return ::listen(fd_of(sock), backlog) == 0;
}

Wait wait_readable(SocketHandle sock, std::chrono::milliseconds timeout) {
  return wait_for(sock, POLLIN, timeout);
}

Wait wait_writable(SocketHandle sock, std::chrono::milliseconds timeout) {
  return wait_for(sock, POLLOUT, timeout);
}

// With a non-zero size, 0 from a stream socket means the peer has finished sending.
long receive_some(SocketHandle sock, char* data, std::size_t size) {
  for (;;) {
    const ssize_t n = ::recv(fd_of(sock), data, size, 0);
    if (n >= 0) return static_cast<long>(n);
    if (errno != EINTR) return -1;
  }
}

long send_some(SocketHandle sock, const char* data, std::size_t size) {
  for (;;) {
    // MSG_NOSIGNAL turns a vanished peer into an EPIPE error instead of a SIGPIPE. The count may
    // be below size, leaving the rest to the caller.
    const ssize_t n = ::send(fd_of(sock), data, size, MSG_NOSIGNAL);
    if (n >= 0) return static_cast<long>(n);
    if (errno != EINTR) return -1;
  }
}

// Never blocks, even on a blocking socket: 0 means the send buffer is full, so try again later.
long send_now(SocketHandle sock, const char* data, std::size_t size) {
  for (;;) {
    const ssize_t n = ::send(fd_of(sock), data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0) return static_cast<long>(n);
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    if (errno != EINTR) return -1;
  }
}

bool peer_address(SocketHandle sock, std::string& ip, int& port) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (::getpeername(fd_of(sock), reinterpret_cast<sockaddr*>(&address), &length) != 0)
    return false;
  return address_of(address, ip, port);
}

bool local_address(SocketHandle sock, std::string& ip, int& port) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (::getsockname(fd_of(sock), reinterpret_cast<sockaddr*>(&address), &length) != 0)
    return false;
  return address_of(address, ip, port);
}

void close_socket(SocketHandle sock) {
  ::shutdown(fd_of(sock), SHUT_RDWR);
  ::close(fd_of(sock));
}

// Closing a TCP socket with unread input sends a reset, which can cost the peer the end of a
// reply. Sending is therefore ended first and input discarded until the peer closes or a limit is
// reached.
void close_socket_lingering(SocketHandle sock, std::chrono::milliseconds max_wait,
                            std::size_t max_bytes) {
  ::shutdown(fd_of(sock), SHUT_WR);
  const auto deadline = std::chrono::steady_clock::now() + max_wait;
  char buffer[16384];
  std::size_t dropped = 0;
  // The cap is checked between reads, so it can be overshot: with max_bytes 20000, two full reads
  // drop 32768.
  while (dropped < max_bytes) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || wait_readable(sock, left) != Wait::ready) break;
    const long n = receive_some(sock, buffer, sizeof buffer);
    if (n <= 0) break;
    dropped += static_cast<std::size_t>(n);
  }
  ::close(fd_of(sock));
}

}  // namespace lumetra::platform
