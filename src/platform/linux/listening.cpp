#include "platform/listening.hpp"

#include <fstream>
#include <sstream>
#include <string>

namespace lumetra::platform {

namespace {

// The kernel's table (/proc/net/tcp or tcp6): one socket a line, "sl local rem st ...", the
// local address as hexadecimal address:port and the state 0A for a listener.
bool listed_listening(const char* table, int port) {
  std::ifstream in(table);
  std::string line;
  std::getline(in, line);  // the column names
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    if (!(fields >> slot >> local >> remote >> state)) continue;
    const auto colon = local.rfind(':');
    if (colon == std::string::npos || state != "0A") continue;
    try {
      if (std::stoi(local.substr(colon + 1), nullptr, 16) != port) continue;
    } catch (const std::exception&) {
      continue;
    }
    const std::string address = local.substr(0, colon);
    // any address (all zeros), 127.x.x.x, ::1 and ::ffff:127.x.x.x take loopback connections
    const bool any = address.find_first_not_of('0') == std::string::npos;
    const bool v4_loopback = address.size() == 8 && address.compare(6, 2, "7F") == 0;
    const bool v6_loopback = address == "00000000000000000000000001000000";
    const bool mapped_loopback = address.size() == 32 && address.compare(0, 24, "0000000000000000FFFF0000") == 0 &&
                                 address.compare(30, 2, "7F") == 0;
    if (any || v4_loopback || v6_loopback || mapped_loopback) return true;
  }
  return false;
}

}  // namespace

bool tcp_port_listening(int port) {
  return listed_listening("/proc/net/tcp", port) || listed_listening("/proc/net/tcp6", port);
}

}  // namespace lumetra::platform
