#include "platform/socket.hpp"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <winsock2.h>

namespace lumetra::platform {

void set_listen_socket_options(SocketHandle sock) {
  // Windows lets a listening port be bound again after a restart without any option; its
  // SO_REUSEADDR would instead let another program take over a port in use. Exclusive use
  // keeps the port ours alone.
  BOOL yes = TRUE;
  ::setsockopt(static_cast<SOCKET>(sock), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
               reinterpret_cast<const char*>(&yes), sizeof yes);
}

}  // namespace lumetra::platform
