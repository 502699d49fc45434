/*
 * Tells whether a TCP port has a listener on this machine by searching the system's IPv4 table and
 * then the IPv6 one. The local address is not compared, and a failed table query counts as not
 * listening.
 */
#include "platform/listening.hpp"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <iphlpapi.h>

#include <vector>

namespace lumetra::platform {

namespace {

// The listeners of one address family from the system's TCP table.
template <typename Table, typename Row>
bool family_listening(ULONG family, int port) {
  ULONG size = 0;
  if (GetExtendedTcpTable(nullptr, &size, FALSE, family, TCP_TABLE_OWNER_PID_LISTENER, 0) !=
      ERROR_INSUFFICIENT_BUFFER)
    return false;
  // The table can grow between the size query and the read, hence the 1024 spare bytes and up to
  // three tries; a call that finds the buffer too small updates size for the next one.
  for (int attempt = 0; attempt < 3; ++attempt) {
    std::vector<unsigned char> buffer(size + 1024);
    size = static_cast<ULONG>(buffer.size());
    const DWORD rc = GetExtendedTcpTable(buffer.data(), &size, FALSE, family, TCP_TABLE_OWNER_PID_LISTENER, 0);
    if (rc == ERROR_INSUFFICIENT_BUFFER) continue;
    if (rc != NO_ERROR) return false;
    const auto* table = reinterpret_cast<const Table*>(buffer.data());
    for (DWORD i = 0; i < table->dwNumEntries; ++i) {
      const Row& row = table->table[i];
      // The port is in network byte order: 8080 (0x1F90) reads as 0x901F until ntohs swaps it
      // back.
      if (ntohs(static_cast<u_short>(row.dwLocalPort)) == port) return true;
    }
    return false;
  }
  return false;
}

}  // namespace

bool tcp_port_listening(int port) {
  return family_listening<MIB_TCPTABLE_OWNER_PID, MIB_TCPROW_OWNER_PID>(AF_INET, port) ||
         family_listening<MIB_TCP6TABLE_OWNER_PID, MIB_TCP6ROW_OWNER_PID>(AF_INET6, port);
}

}  // namespace lumetra::platform
