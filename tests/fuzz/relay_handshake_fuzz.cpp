// What the relay and the master server send a bridge: handshake lines read byte by byte (never
// longer than 64 bytes, never past their LF) and relay descriptors (a usable host and port,
// whatever the JSON holds).
#include <nlohmann/json.hpp>

#include <cstdint>
#include <string_view>

#include "lumetra/netplay/bridges.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lumetra::netplay;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  LineReader reader;
  std::size_t used = 0;
  for (const char c : bytes) {
    ++used;
    if (reader.feed(c)) break;
  }
  if (reader.line().size() > LINE_LIMIT || reader.line().find('\n') != std::string::npos) __builtin_trap();
  if (used > LINE_LIMIT + 1) __builtin_trap();

  const auto relay = lumetra::Json::parse(bytes, nullptr, false);
  for (const auto& addr : {relay_addr_from(relay, "master.test"), udp_relay_addr_from(relay, "master.test")}) {
    if (addr.port < 1 || addr.port > 65535 || !valid_relay_host(addr.host)) __builtin_trap();
  }
  return 0;
}
