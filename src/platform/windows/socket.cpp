#include "platform/socket.hpp"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <climits>

namespace lumetra::platform {
namespace {

SOCKET handle_of(SocketHandle sock) { return static_cast<SOCKET>(sock); }

Wait wait_for(SocketHandle sock, short events, std::chrono::milliseconds timeout) {
  WSAPOLLFD entry{};
  entry.fd = handle_of(sock);
  entry.events = events;
  const long long ms = std::clamp<long long>(timeout.count(), 0, INT_MAX);
  const int n = ::WSAPoll(&entry, 1, static_cast<int>(ms));
  if (n > 0) return Wait::ready;  // POLLHUP and POLLERR too: the next call reports them
  return n == 0 ? Wait::timeout : Wait::failed;
}

// Winsock counts in int.
int clamp_size(std::size_t size) { return static_cast<int>(std::min<std::size_t>(size, INT_MAX)); }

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
  // SO_REUSEADDR means something else here: any socket could then be bound over a port in
  // use, ours or another program's. Exclusive use is the opposite: the bind fails while any
  // socket holds the port, and once bound nobody can share it with us.
  BOOL yes = TRUE;
  ::setsockopt(handle_of(sock), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
               reinterpret_cast<const char*>(&yes), sizeof yes);
}

bool set_listen_backlog(SocketHandle sock, int backlog) {
  // a socket that already listens keeps its first queue length on Windows; the call still
  // succeeds, and a socket that does not listen yet gets this one
  return ::listen(handle_of(sock), backlog) == 0;
}

Wait wait_readable(SocketHandle sock, std::chrono::milliseconds timeout) {
  return wait_for(sock, POLLRDNORM, timeout);
}

Wait wait_writable(SocketHandle sock, std::chrono::milliseconds timeout) {
  return wait_for(sock, POLLWRNORM, timeout);
}

long receive_some(SocketHandle sock, char* data, std::size_t size) {
  const int n = ::recv(handle_of(sock), data, clamp_size(size), 0);
  return n == SOCKET_ERROR ? -1 : n;
}

long send_some(SocketHandle sock, const char* data, std::size_t size) {
  // Windows raises no signal for a closed peer
  const int n = ::send(handle_of(sock), data, clamp_size(size), 0);
  return n == SOCKET_ERROR ? -1 : n;
}

long send_now(SocketHandle sock, const char* data, std::size_t size) {
  // Winsock has no per-call "don't wait": only what a writable socket takes at once is
  // offered, a slice no larger than its send buffer
  if (wait_for(sock, POLLWRNORM, std::chrono::milliseconds(0)) != Wait::ready) return 0;
  int buffer = 0;
  int length = sizeof buffer;
  if (::getsockopt(handle_of(sock), SOL_SOCKET, SO_SNDBUF, reinterpret_cast<char*>(&buffer),
                   &length) != 0 || buffer <= 0)
    buffer = 65536;
  return send_some(sock, data, std::min<std::size_t>(size, static_cast<std::size_t>(buffer)));
}

bool peer_address(SocketHandle sock, std::string& ip, int& port) {
  sockaddr_storage address{};
  int length = sizeof address;
  if (::getpeername(handle_of(sock), reinterpret_cast<sockaddr*>(&address), &length) != 0)
    return false;
  return address_of(address, ip, port);
}

bool local_address(SocketHandle sock, std::string& ip, int& port) {
  sockaddr_storage address{};
  int length = sizeof address;
  if (::getsockname(handle_of(sock), reinterpret_cast<sockaddr*>(&address), &length) != 0)
    return false;
  return address_of(address, ip, port);
}

void close_socket(SocketHandle sock) {
  ::shutdown(handle_of(sock), SD_BOTH);
  ::closesocket(handle_of(sock));
}

void close_socket_lingering(SocketHandle sock, std::chrono::milliseconds max_wait,
                            std::size_t max_bytes) {
  ::shutdown(handle_of(sock), SD_SEND);
  const auto deadline = std::chrono::steady_clock::now() + max_wait;
  char buffer[16384];
  std::size_t dropped = 0;
  while (dropped < max_bytes) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || wait_readable(sock, left) != Wait::ready) break;
    const long n = receive_some(sock, buffer, sizeof buffer);
    if (n <= 0) break;
    dropped += static_cast<std::size_t>(n);
  }
  ::closesocket(handle_of(sock));
}

}  // namespace lumetra::platform
