// The request rules: request heads, query strings, byte ranges and JSON bodies.
#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

#include "lumetra/server/byte_range.hpp"
#include "lumetra/server/request_rules.hpp"

// Unused results are thrown away on purpose: for those calls the check is that arbitrary bytes
// return at all.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lumetra::server;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const HeadCheck check = check_request_head(text, 100);
  // An accepted head (status 0) may announce at most 18 nines of bytes.
  if (check.status == 0 && check.content_length && *check.content_length > 999999999999999999ULL)
    __builtin_trap();
  parse_query(text);
  ByteRange range;
  // Both ends are inclusive: with 1000 bytes, 999 is the last offset and 1000 traps.
  if (parse_byte_range(text, 1000, range) == RangeKind::satisfiable &&
      (range.first > range.last || range.last >= 1000))
    __builtin_trap();
  parse_body("application/json", text);
  has_control_characters(text);
  return 0;
}
