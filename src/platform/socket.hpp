#pragma once
// Options of the listening socket of the loopback server.
#include <cstdint>

namespace lumetra::platform {

// The native socket handle (a descriptor on Linux, a SOCKET on Windows).
using SocketHandle = std::intptr_t;

// Lets the port be bound again at once after a restart, and nothing more: no sharing of a
// port that another program holds.
void set_listen_socket_options(SocketHandle sock);

}  // namespace lumetra::platform
