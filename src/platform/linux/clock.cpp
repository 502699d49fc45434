/*
 * Reads and converts time through the C library, with the reentrant calls so that threads share no
 * static result.
 */
#include "platform/clock.hpp"

#include <time.h>

namespace lumetra::platform {

std::int64_t wall_clock_ns() {
  timespec t{};
  ::clock_gettime(CLOCK_REALTIME, &t);
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

std::optional<std::tm> utc_fields(std::time_t seconds) {
  std::tm parts{};
  if (!::gmtime_r(&seconds, &parts)) return std::nullopt;
  return parts;
}

std::optional<std::tm> local_fields(std::time_t seconds) {
  std::tm parts{};
  if (!::localtime_r(&seconds, &parts)) return std::nullopt;
  return parts;
}

// Ignores the local time zone; timegm may normalise the fields, which touches only this copy.
std::time_t from_utc_fields(std::tm fields) { return ::timegm(&fields); }

}  // namespace lumetra::platform
