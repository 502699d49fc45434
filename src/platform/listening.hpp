#pragma once
// Whether a program on this machine is accepting TCP connections on a port, seen from the
// system's connection table: nothing connects, so the listening program never notices the look.

namespace lumetra::platform {

// True when a socket of this machine listens for TCP connections on port, on the loopback or
// any address, over IPv4 or IPv6.
bool tcp_port_listening(int port);

}  // namespace lumetra::platform
