#pragma once
// Play statistics: launches counted and time of the last launch recorded at once; play time
// added when a watched process ends after at least 3 seconds. Kept in the configuration
// (play_count, last_played, playtime, keyed by game id).
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "util/json.hpp"

namespace lumetra::stats {

// Shorter runs than this (a launcher handing over and exiting) add no play time.
inline constexpr std::int64_t MIN_PLAY_SECONDS = 3;

// Counts a launch; when a process id is given, a background thread adds its play time when it ends.
void track_launch(const std::string& game_id,
                  std::optional<int> process = std::nullopt);
// Waits for the process to end, then adds the time since start (whole seconds) when it is at
// least MIN_PLAY_SECONDS, and runs the hooks after a game's end.
void _watch(const std::string& game_id, int process, std::int64_t start);

// The stats lock: serialises this module's read-change-write cycles.
std::mutex& stats_mutex();

// The clock, whole Unix seconds (replaceable so that play time can be checked).
using Clock = std::function<std::int64_t()>;
void set_clock(Clock clock);

}  // namespace lumetra::stats
