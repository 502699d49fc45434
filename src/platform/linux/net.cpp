/*
 * Wraps TCP and UDP sockets, address lookup and a two-way TCP relay. tcp_listen, tcp_connect and
 * udp_bind pass host and port through resolve and create a socket of the family it found. Sockets
 * are handed out in blocking mode; tcp_connect and relay_streams make them non-blocking only while
 * they work, and timeouts are kept by polling before the call that could block. UDP peers travel
 * as raw socket address bytes in DatagramPeer, filled by udp_receive or datagram_peer and usable
 * as the target of udp_send.
 */
#include "platform/net.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>

namespace lumetra::platform {
namespace {

int fd_of(SocketHandle sock) { return static_cast<int>(sock); }

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Clamped at 0 because poll takes a negative timeout as "wait for ever".
int poll_ms(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::max<std::int64_t>(0, left));
}

// Numeric host and port into an address; names are looked up.
bool resolve(const std::string& host, int port, int socktype, sockaddr_storage& out,
             socklen_t& size, std::string& error) {
  addrinfo hints{};
  // Either address family may come back, and the first result is the one used.
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = socktype;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  // An empty host becomes a null node, which getaddrinfo answers with the loopback address as
  // AI_PASSIVE is not set; a listener on it is reachable from this machine only.
  const int rc = ::getaddrinfo(host.empty() ? nullptr : host.c_str(), service.c_str(), &hints,
                               &found);
  if (rc != 0 || !found) {
    error = std::string("cannot resolve ") + host + ": " + ::gai_strerror(rc);
    return false;
  }
  std::memcpy(&out, found->ai_addr, found->ai_addrlen);
  size = found->ai_addrlen;
  ::freeaddrinfo(found);
  return true;
}

void set_blocking(int fd, bool blocking) {
  const int flags = ::fcntl(fd, F_GETFL, 0);
  ::fcntl(fd, F_SETFL, blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK));
}

}  // namespace

SocketHandle tcp_listen(const std::string& host, int port, int backlog, std::string& error) {
  sockaddr_storage address{};
  socklen_t size = 0;
  if (!resolve(host, port, SOCK_STREAM, address, size, error)) return kNoSocket;
  const int fd = ::socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error = std::strerror(errno);
    return kNoSocket;
  }
  reuse_address(fd);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      ::listen(fd, backlog) != 0) {
    error = "cannot listen on " + host + ":" + std::to_string(port) + ": " + std::strerror(errno);
    ::close(fd);
    return kNoSocket;
  }
  return fd;
}

SocketHandle tcp_accept(SocketHandle listener, std::chrono::milliseconds timeout) {
  // A timeout and a failed accept both come back as kNoSocket.
  if (wait_readable(listener, timeout) != Wait::ready) return kNoSocket;
  const int fd = ::accept4(fd_of(listener), nullptr, nullptr, SOCK_CLOEXEC);
  return fd < 0 ? kNoSocket : fd;
}

// The timeout covers the connection attempt alone; the name lookup in resolve comes before it and
// can take its own time.
SocketHandle tcp_connect(const std::string& host, int port, std::chrono::milliseconds timeout,
                         std::string& error) {
  sockaddr_storage address{};
  socklen_t size = 0;
  if (!resolve(host, port, SOCK_STREAM, address, size, error)) return kNoSocket;
  const int fd = ::socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error = std::strerror(errno);
    return kNoSocket;
  }
  set_blocking(fd, false);
  int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&address), size);
  if (rc != 0 && errno == EINPROGRESS) {
    if (wait_writable(fd, timeout) != Wait::ready) {
      error = "timed out";
      ::close(fd);
      return kNoSocket;
    }
    // Writable only means the attempt has finished; SO_ERROR tells whether it succeeded.
    int soerr = 0;
    socklen_t len = sizeof soerr;
    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soerr, &len);
    rc = soerr == 0 ? 0 : -1;
    // Handed to errno so that the shared failure branch below can word it.
    errno = soerr;
  }
  if (rc != 0) {
    error = std::strerror(errno);
    ::close(fd);
    return kNoSocket;
  }
  set_blocking(fd, true);
  return fd;
}

void set_non_blocking(SocketHandle sock, bool on) { set_blocking(fd_of(sock), !on); }

void set_no_delay(SocketHandle sock) {
  int yes = 1;
  ::setsockopt(fd_of(sock), IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
}

// The bytes stay queued, so the next receive gets them again. 0 is the end of the stream, -1 an
// error.
long peek_some(SocketHandle sock, char* data, std::size_t size) {
  for (;;) {
    const ssize_t n = ::recv(fd_of(sock), data, size, MSG_PEEK);
    if (n >= 0 || errno != EINTR) return static_cast<long>(n);
  }
}

// One deadline covers the whole buffer. After false some bytes may already have gone out, and how
// many is not reported, so the caller cannot resume the stream.
bool send_all(SocketHandle sock, const char* data, std::size_t size,
              std::chrono::milliseconds timeout) {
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

// Copies both ways with splice, which needs a pipe on one side, so each direction has its own pipe
// and the data stays out of user memory. Ends when one side's stream is finished and delivered, on
// an error, on stop or after idle_timeout. The sockets are not closed: the caller still owns them
// and gets them back in blocking mode.
RelayTotals relay_streams(SocketHandle a, SocketHandle b, std::chrono::milliseconds idle_timeout,
                          const std::atomic<bool>& stop) {
  RelayTotals totals;
  struct Direction {
    int src, dst;
    int pipe[2] = {-1, -1};
    std::size_t pending = 0;  // bytes in the pipe not yet written
    bool src_ended = false;
    bool done = false;
    std::uint64_t* total;
  };
  Direction dirs[2] = {{fd_of(a), fd_of(b), {-1, -1}, 0, false, false, &totals.a_to_b},
                       {fd_of(b), fd_of(a), {-1, -1}, 0, false, false, &totals.b_to_a}};
  bool failed = false;
  for (auto& d : dirs) {
    // A failed pipe2 leaves -1 in the pair; the main loop is then skipped and the cleanup passes
    // over those entries.
    if (::pipe2(d.pipe, O_CLOEXEC | O_NONBLOCK) != 0) failed = true;
    else ::fcntl(d.pipe[0], F_SETPIPE_SZ, 1 << 18);
  }
  set_blocking(fd_of(a), false);
  set_blocking(fd_of(b), false);
  auto last_activity = Clock::now();
  constexpr unsigned kFlags = SPLICE_F_MOVE | SPLICE_F_NONBLOCK;
  while (!failed && !(dirs[0].done && dirs[1].done)) {
    // move what can move without waiting
    bool moved = false;
    for (auto& d : dirs) {
      if (d.done) continue;
      // Caps one direction's turn so that a busy sender cannot starve the other: 4 rounds of
      // 262144 bytes are at most 1 MiB.
      for (int round = 0; round < 4; ++round) {
        // Reads only into an empty pipe, so EAGAIN here means that the source has nothing to give,
        // not that the pipe is full.
        if (d.pending == 0 && !d.src_ended) {
          const ssize_t r = ::splice(d.src, nullptr, d.pipe[1], nullptr, 1 << 18, kFlags);
          if (r > 0) d.pending += static_cast<std::size_t>(r);
          else if (r == 0) d.src_ended = true;
          else if (errno != EAGAIN && errno != EINTR) { failed = true; break; }
        }
        if (d.pending > 0) {
          const ssize_t w = ::splice(d.pipe[0], nullptr, d.dst, nullptr, d.pending, kFlags);
          if (w > 0) {
            // The total grows here and not at the read, so it counts bytes delivered to the
            // destination.
            d.pending -= static_cast<std::size_t>(w);
            *d.total += static_cast<std::uint64_t>(w);
            moved = true;
          } else if (w < 0 && errno != EAGAIN && errno != EINTR) {
            failed = true;
            break;
          }
        }
        if (d.src_ended && d.pending == 0) {
          // all of this side's bytes are through: the relay ends (as the other side's bridge
          // would on the end of its stream)
          dirs[0].done = dirs[1].done = true;
          break;
        }
        if (d.pending > 0) break;  // the destination is full: wait for it
      }
      if (failed) break;
    }
    if (failed || (dirs[0].done && dirs[1].done)) break;
    const auto now = Clock::now();
    // Only delivered bytes count as activity, so a receiver that stops reading lets the idle time
    // run out.
    if (moved) last_activity = now;
    if (stop.load()) break;
    if (now - last_activity >= idle_timeout) {
      totals.idle = true;
      break;
    }
    // wait for the next step of either direction
    pollfd fds[2] = {{fd_of(a), 0, 0}, {fd_of(b), 0, 0}};
    for (auto& d : dirs) {
      if (d.done) continue;
      // Each socket is the source of one direction and the destination of the other, so both may
      // add events to the same entry.
      pollfd& src = d.src == fd_of(a) ? fds[0] : fds[1];
      pollfd& dst = d.dst == fd_of(a) ? fds[0] : fds[1];
      // POLLOUT is asked for only with bytes waiting; an idle socket is nearly always writable and
      // would make poll return at once.
      if (d.pending > 0) dst.events |= POLLOUT;
      else if (!d.src_ended) src.events |= POLLIN;
    }
    const auto idle_left = last_activity + idle_timeout;
    // At most 250 ms, so that stop is noticed soon. The added 1 makes up for poll_ms rounding
    // down: with 0.4 ms left it gives 0, and the loop would spin until the time was up.
    const int wait = std::min(250, poll_ms(idle_left) + 1);
    if (::poll(fds, 2, wait) < 0 && errno != EINTR) failed = true;
  }
  for (auto& d : dirs) {
    if (d.pipe[0] >= 0) ::close(d.pipe[0]);
    if (d.pipe[1] >= 0) ::close(d.pipe[1]);
  }
  set_blocking(fd_of(a), true);
  set_blocking(fd_of(b), true);
  return totals;
}

bool DatagramPeer::operator==(const DatagramPeer& other) const {
  return size == other.size && std::memcmp(bytes, other.bytes, size) == 0;
}

// Covers the same size bytes that operator== compares, so equal peers hash alike.
std::size_t DatagramPeer::hash() const {
  std::size_t h = 1469598103934665603ull;
  for (std::uint32_t i = 0; i < size; ++i) h = (h ^ bytes[i]) * 1099511628211ull;
  return h;
}

std::string DatagramPeer::ip() const {
  sockaddr_storage address{};
  // Copied into a sockaddr_storage for its alignment. A peer of size 0 leaves the family unset,
  // and the result is an empty string.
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
  // Ports are stored in network byte order: the bytes 1F 90 become 8080.
  if (address.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in&>(address).sin_port);
  if (address.ss_family == AF_INET6)
    return ntohs(reinterpret_cast<sockaddr_in6&>(address).sin6_port);
  return 0;
}

SocketHandle udp_bind(const std::string& host, int port, std::string& error) {
  sockaddr_storage address{};
  socklen_t size = 0;
  if (!resolve(host, port, SOCK_DGRAM, address, size, error)) return kNoSocket;
  const int fd = ::socket(address.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error = std::strerror(errno);
    return kNoSocket;
  }
  // Asks for 4 MiB each way; the kernel may grant less, and the socket is used all the same.
  int buffer = 4 << 20;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0) {
    error = "cannot bind udp " + host + ":" + std::to_string(port) + ": " + std::strerror(errno);
    ::close(fd);
    return kNoSocket;
  }
  return fd;
}

// On false the host could not be resolved and peer is left as it was.
bool datagram_peer(const std::string& host, int port, DatagramPeer& peer) {
  sockaddr_storage address{};
  socklen_t size = 0;
  std::string error;
  if (!resolve(host, port, SOCK_DGRAM, address, size, error)) return false;
  peer.size = std::min<std::uint32_t>(size, sizeof peer.bytes);
  std::memcpy(peer.bytes, &address, peer.size);
  return true;
}

// A result above size means the datagram was cut: 3000 bytes into a buffer of 2048 return 2049,
// with 2048 bytes valid in data. MSG_TRUNC makes this visible by reporting the real length.
long udp_receive(SocketHandle sock, char* data, std::size_t size, DatagramPeer& from) {
  sockaddr_storage address{};
  socklen_t address_size = sizeof address;
  for (;;) {
    const ssize_t n = ::recvfrom(fd_of(sock), data, size, MSG_TRUNC,
                                 reinterpret_cast<sockaddr*>(&address), &address_size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    // Cleared first so that no bytes of an earlier, longer address remain.
    from = DatagramPeer{};
    from.size = std::min<std::uint32_t>(address_size, sizeof from.bytes);
    std::memcpy(from.bytes, &address, from.size);
    return n > static_cast<ssize_t>(size) ? static_cast<long>(size) + 1 : static_cast<long>(n);
  }
}

bool udp_send(SocketHandle sock, const char* data, std::size_t size, const DatagramPeer& to) {
  return ::sendto(fd_of(sock), data, size, MSG_NOSIGNAL,
                  reinterpret_cast<const sockaddr*>(to.bytes), to.size) ==
         static_cast<ssize_t>(size);
}

std::size_t resident_memory() {
  std::ifstream statm("/proc/self/statm");
  std::size_t total = 0, resident = 0;
  if (!(statm >> total >> resident)) return 0;
  // statm counts in pages: 2500 resident pages of 4096 bytes are 10240000 bytes.
  return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

ReadyPair wait_readable_either(SocketHandle a, SocketHandle b, std::chrono::milliseconds timeout) {
  pollfd fds[2] = {{static_cast<int>(a), POLLIN, 0}, {static_cast<int>(b), POLLIN, 0}};
  ReadyPair ready;
  const int n = ::poll(fds, 2, static_cast<int>(std::max<long long>(0, timeout.count())));
  if (n <= 0) return ready;
  // Any event counts, including an error or hang-up that poll reports unasked, so the caller's
  // next read finds out which. A timeout or a failed poll returns the default pair above.
  ready.a = fds[0].revents != 0;
  ready.b = fds[1].revents != 0;
  return ready;
}

}  // namespace lumetra::platform
