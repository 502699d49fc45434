#include "platform/socket.hpp"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <winsock2.h>

namespace lumetra::platform {

void set_listen_socket_options(SocketHandle sock) {
  // SO_REUSEADDR means something else here: any socket could then be bound over a port in
  // use, ours or another program's. Exclusive use is the opposite: the bind fails while any
  // socket holds the port, and once bound nobody can share it with us.
  BOOL yes = TRUE;
  ::setsockopt(static_cast<SOCKET>(sock), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
               reinterpret_cast<const char*>(&yes), sizeof yes);
}

}  // namespace lumetra::platform
