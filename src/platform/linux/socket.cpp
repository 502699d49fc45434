#include "platform/socket.hpp"

#include <sys/socket.h>

namespace lumetra::platform {

void set_listen_socket_options(SocketHandle sock) {
  int yes = 1;
  ::setsockopt(static_cast<int>(sock), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
}

}  // namespace lumetra::platform
