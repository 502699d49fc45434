/*
 * Turns a Range header and a file size into inclusive offsets or a verdict that no range applies.
 * After the unit check the text is split at its first hyphen; an empty left side means a suffix
 * length, otherwise a start with an optional end. The range argument is written only on the two
 * satisfiable paths, so the returned kind must be checked before it is read.
 */
#include "lumetra/server/byte_range.hpp"
#include "util/trim.hpp"

#include <strings.h>

#include <optional>

namespace lumetra::server {

namespace {

std::string_view trim(std::string_view text) { return util::trim(text, " \t"); }  // HTTP's white space

// Decimal digits only, at most 18 of them so the value cannot overflow.
std::optional<std::uint64_t> number(std::string_view digits) {
  if (digits.empty() || digits.size() > 18) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return value;
}

}  // namespace

RangeKind parse_byte_range(std::string_view header, std::uint64_t size, ByteRange& range) {
  header = trim(header);
  constexpr std::string_view unit = "bytes=";
  if (header.size() < unit.size() || strncasecmp(header.data(), unit.data(), unit.size()) != 0)
    return RangeKind::none;
  std::string_view ranges_text = trim(header.substr(unit.size()));
  if (ranges_text.find(',') != std::string_view::npos) return RangeKind::none;
  const auto dash = ranges_text.find('-');
  if (dash == std::string_view::npos) return RangeKind::none;
  const std::string_view left = trim(ranges_text.substr(0, dash)), right = trim(ranges_text.substr(dash + 1));

  if (left.empty()) {  // suffix: the last N bytes
    auto suffix = number(right);
    if (!suffix) return RangeKind::none;
    if (*suffix == 0 || size == 0) return RangeKind::unsatisfiable;
    // With size 1000, a suffix of 200 gives 800 to 999 and one of 5000 gives 0 to 999. Size is
    // nonzero here, so size - 1 cannot wrap.
    range.first = *suffix >= size ? 0 : size - *suffix;
    range.last = size - 1;
    return RangeKind::satisfiable;
  }
  auto first = number(left);
  if (!first) return RangeKind::none;
  std::optional<std::uint64_t> last;
  if (!right.empty()) {
    last = number(right);
    if (!last || *last < *first) return RangeKind::none;
  }
  if (*first >= size) return RangeKind::unsatisfiable;
  range.first = *first;
  // With size 1000, "900-5000" ends at 999.
  range.last = last && *last < size ? *last : size - 1;
  return RangeKind::satisfiable;
}

}  // namespace lumetra::server
