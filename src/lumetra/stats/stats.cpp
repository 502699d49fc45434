/*
 * Counts launches and adds up play time in the configuration. track_launch records a launch at
 * once and, given a process id, starts a detached thread running _watch, which waits for the exit,
 * adds the elapsed seconds and runs the after-exit hooks. Both rewrite whole maps, so they hold
 * stats_mutex from load to update.
 */
#include "lumetra/stats/stats.hpp"

#include <chrono>
#include <exception>
#include <thread>

#include <nlohmann/json.hpp>

#include "lumetra/config/config.hpp"
#include "lumetra/launch_hooks/launch_hooks.hpp"
#include "lumetra/library/library.hpp"
#include "platform/process_watch.hpp"
#include "util/json_access.hpp"

namespace lumetra::stats {
namespace {

std::int64_t system_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

struct Hooks {
  std::mutex mutex;
  Clock clock = system_now;
};

Hooks& hooks() {
  static Hooks h;
  return h;
}

std::int64_t now() {
  Clock clock;
  {
    std::lock_guard lock(hooks().mutex);
    // The clock is copied here and called after the lock is released, so a clock that itself calls
    // set_clock does not deadlock.
    clock = hooks().clock;
  }
  return clock();
}

// The map stored under key, or an empty one when it is missing or not a map.
Json map_of(const Json& cfg, const char* key) {
  auto it = cfg.find(key);
  return it != cfg.end() && it->is_object() ? *it : Json::object();
}

std::int64_t int_of(const Json& map, const std::string& key) {
  auto it = map.find(key);
  return it == map.end() ? 0 : util::whole_number(*it).value_or(0);
}

}  // namespace

std::mutex& stats_mutex() {
  static std::mutex m;
  return m;
}

void set_clock(Clock clock) {
  std::lock_guard lock(hooks().mutex);
  // An empty function restores the system clock, since calling an empty std::function throws.
  hooks().clock = clock ? std::move(clock) : Clock(system_now);
}

void track_launch(const std::string& game_id, std::optional<int> process) {
  if (game_id.empty()) return;
  const std::int64_t start = now();
  {
    std::lock_guard lock(stats_mutex());
    // Loaded under the lock: two launches that both read a count of 4 would otherwise both store
    // 5.
    const Json cfg = config::load();
    Json counts = map_of(cfg, "play_count");
    Json last = map_of(cfg, "last_played");
    counts[game_id] = int_of(counts, game_id) + 1;
    last[game_id] = start;
    config::update(Json{{"play_count", std::move(counts)}, {"last_played", std::move(last)}});
  }
  if (process) {
    std::thread([game_id, pid = *process, start] { _watch(game_id, pid, start); }).detach();
  }
}

void _watch(const std::string& game_id, int process, std::int64_t start) {
  std::int64_t elapsed = 0;
  try {
    platform::wait_for_exit(process);  // a failed wait counts as ended
    // A clock set back during play gives 0, not a negative time. Start 1000 and end 1002 give 2,
    // which is not added; end 1003 gives 3, which is.
    elapsed = std::max<std::int64_t>(0, now() - start);
    if (elapsed >= MIN_PLAY_SECONDS) {
      std::lock_guard lock(stats_mutex());
      const Json cfg = config::load();
      Json playtime = map_of(cfg, "playtime");
      playtime[game_id] = int_of(playtime, game_id) + elapsed;
      config::update(Json{{"playtime", std::move(playtime)}});
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "[stats] play time of %s not recorded: %s\n", game_id.c_str(), e.what());
    // Returning here also skips the after-exit hooks.
    return;
  }
  // Stays null when the lookup fails; the hooks still run with the id and the time.
  Json game;
  try {
    game = library::get_game(game_id);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "[stats] %s not found after play: %s\n", game_id.c_str(), e.what());
  }
  launch_hooks::run_after_exit({game_id, game, elapsed, elapsed >= MIN_PLAY_SECONDS});
}

}  // namespace lumetra::stats
