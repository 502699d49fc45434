#pragma once
// Calendar time as the system converts it.
#include <cstdint>
#include <ctime>
#include <optional>

namespace lumetra::platform {

// Nanoseconds since 1970 by the wall clock.
std::int64_t wall_clock_ns();
// The calendar fields of a moment in UTC; nullopt when the system cannot convert it.
std::optional<std::tm> utc_fields(std::time_t seconds);
// The same in the user's local time zone.
std::optional<std::tm> local_fields(std::time_t seconds);
// Seconds since 1970 of calendar fields taken as UTC.
std::time_t from_utc_fields(std::tm fields);

}  // namespace lumetra::platform
