/*
 * Reads the wall clock and converts seconds since 1970 to and from calendar fields; a time the
 * runtime rejects comes back as nullopt.
 */
#include "platform/clock.hpp"

#include <time.h>

#include "platform/windows/wide.hpp"

namespace lumetra::platform {

std::int64_t wall_clock_ns() {
  FILETIME now{};
  ::GetSystemTimePreciseAsFileTime(&now);
  return win::ns_since_1970(now);
}

std::optional<std::tm> utc_fields(std::time_t seconds) {
  std::tm parts{};
  if (::gmtime_s(&parts, &seconds) != 0) return std::nullopt;
  return parts;
}

std::optional<std::tm> local_fields(std::time_t seconds) {
  std::tm parts{};
  if (::localtime_s(&parts, &seconds) != 0) return std::nullopt;
  return parts;
}

// _mkgmtime may rewrite the fields it is given, which touches only this by-value copy.
std::time_t from_utc_fields(std::tm fields) { return ::_mkgmtime(&fields); }

}  // namespace lumetra::platform
