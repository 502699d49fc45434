#pragma once
// The one byte range of a Range header ("bytes=first-last", "bytes=first-", "bytes=-suffix").
#include <cstdint>
#include <string_view>

namespace lumetra::server {

struct ByteRange {
  std::uint64_t first = 0;
  std::uint64_t last = 0;  // inclusive, clamped to the end of the file
};

enum class RangeKind {
  none,           // no usable single range: the whole file is sent
  satisfiable,    // 206 with the range
  unsatisfiable,  // 416
};

// Several ranges or a malformed header count as none (the whole file is sent).
RangeKind parse_byte_range(std::string_view header, std::uint64_t size, ByteRange& range);

}  // namespace lumetra::server
