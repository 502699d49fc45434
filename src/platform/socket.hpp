#pragma once
// Stream sockets as the HTTP server uses them: the listen queue, waiting with a time limit,
// sending and receiving without signals, addresses and closing.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace lumetra::platform {

// A socket as the operating system names it (a descriptor, or a SOCKET on Windows).
using SocketHandle = std::intptr_t;

// Lets a socket about to be bound take its port again soon after a restart, without ever
// sharing a port in use (Linux: SO_REUSEADDR only, never SO_REUSEPORT, which would let a
// second program bind a port that is already taken; Windows: exclusive use of the port).
void reuse_address(SocketHandle sock);
// Sets the length of the queue of a listening socket (listen may be called again on one).
bool set_listen_backlog(SocketHandle sock, int backlog);

enum class Wait { ready, timeout, failed };
// Waits until the socket has data (or an end) to read, at most timeout.
Wait wait_readable(SocketHandle sock, std::chrono::milliseconds timeout);
// Waits until the socket can take more data, at most timeout.
Wait wait_writable(SocketHandle sock, std::chrono::milliseconds timeout);

// Reads what is there, at most size bytes: the count, 0 at the peer's end, -1 on an error.
long receive_some(SocketHandle sock, char* data, std::size_t size);
// Writes what fits, at most size bytes, never raising SIGPIPE: the count, or -1 on an error.
long send_some(SocketHandle sock, const char* data, std::size_t size);
// Like send_some, but without waiting for room: 0 when the socket takes nothing now. Call it
// after wait_writable, so a peer that stops reading can never hold the caller past that wait.
long send_now(SocketHandle sock, const char* data, std::size_t size);

// The numeric address and port of the peer, or of this end; false when unknown.
bool peer_address(SocketHandle sock, std::string& ip, int& port);
bool local_address(SocketHandle sock, std::string& ip, int& port);

// Ends both directions and closes the socket.
void close_socket(SocketHandle sock);
// Ends sending, then reads and drops what the peer still sends (at most max_bytes, for at
// most max_wait) before closing, so an answer sent before unread request bytes reaches the
// peer instead of being cut off by a reset.
void close_socket_lingering(SocketHandle sock, std::chrono::milliseconds max_wait,
                            std::size_t max_bytes);

}  // namespace lumetra::platform
