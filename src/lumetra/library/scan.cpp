// Rebuilding the index from its three sources: ROM files, user programs, Steam.
#include <atomic>
#include <chrono>
#include <mutex>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "lumetra/config/config.hpp"
#include "lumetra/library/library.hpp"
#include "lumetra/library/index_file.hpp"
#include "lumetra/library/records.hpp"
#include "lumetra/library/scanner.hpp"
#include "lumetra/steam/steam.hpp"
#include "lumetra/systems/systems.hpp"

namespace lumetra::library {
namespace {

// Both counters are atomics because scan_progress() reads them without a lock while a scan is
// still adding to them.
std::atomic<int> scans_running{0};
std::atomic<std::size_t> games_found{0};

// Counts a scan as running for as long as it lives.
struct RunningScan {
  RunningScan() {
    // fetch_add returns the count before the increment, so only a scan that starts while no other
    // runs sees 0 and clears the progress. A second scan started meanwhile sees 1 and leaves the
    // counters alone.
    if (scans_running.fetch_add(1) == 0) {
      rom_files_found() = 0;
      games_found = 0;
    }
  }
  // Also runs when a scan throws, so scan_progress() does not go on reporting a scan that has
  // ended.
  ~RunningScan() { scans_running.fetch_sub(1); }
  // A copy would subtract one on destruction without ever having added one.
  RunningScan(const RunningScan&) = delete;
  RunningScan& operator=(const RunningScan&) = delete;
};

// A value that is not an array gives an empty list, and items that are not strings are dropped:
// ["a", 3, "b"] becomes a, b.
std::vector<std::string> string_list(const Json& value) {
  std::vector<std::string> out;
  if (!value.is_array()) return out;
  for (const auto& item : value)
    if (item.is_string()) out.push_back(item.get<std::string>());
  return out;
}

// Steam is scanned unless the setting says no. A missing key or null counts as yes; 0, "" and an
// empty array or object count as no, while any non-empty string, even "false", counts as yes.
bool scan_steam_enabled(const Json& cfg) {
  auto it = cfg.find("scan_steam");
  if (it == cfg.end() || it->is_null()) return true;
  if (it->is_boolean()) return it->get<bool>();
  if (it->is_number()) return it->get<double>() != 0;
  if (it->is_string()) return !it->get_ref<const std::string&>().empty();
  return !it->empty();
}

// Milliseconds since the last call (or since it was made).
class StageClock {
 public:
  double lap() {
    const auto now = std::chrono::steady_clock::now();
    const double ms = std::chrono::duration<double, std::milli>(now - last_).count();
    // The same reading ends this lap and starts the next, so no time falls between two stages.
    last_ = now;
    return ms;
  }

 private:
  std::chrono::steady_clock::time_point last_ = std::chrono::steady_clock::now();
};

// Guards last_times, which a finishing scan writes and last_scan_times() copies out.
std::mutex times_mutex;
ScanTimes last_times;

void add_rom_games(const std::vector<std::string>& folders, const BoxartLookup& boxart,
                   std::unordered_set<std::string>& seen, Json& games, ScanTimes& times,
                   StageClock& clock) {
  auto groups = collect_rom_files(folders);
  times.walk = clock.lap();
  std::size_t files = 0;
  for (const auto& group : groups) files += group.files.size();
  // The count is taken before disc tracks are dropped, so it is an upper bound. The reserve goes
  // through the underlying array because Json itself offers none.
  games.get_ref<Json::array_t&>().reserve(games.size() + files);
  seen.reserve(seen.size() + files);
  for (auto& group : groups) {
    // Must come before the loop below, or game.bin beside game.cue would get a record of its own.
    suppress_disc_tracks(group);
    // the folder part of the guess is the same for every file of the group
    const auto named = systems::_folder_system(group.folder);
    for (const auto& file : group.files) {
      // The folder's system wins over the extension's; a file for which neither gives a system is
      // left out.
      const auto system = named ? named : systems::_ext_system(file.ext);
      if (!system) continue;
      std::string id = rom_game_id(*system, file.name);
      if (!seen.insert(id).second) continue;  // the first file with an id wins
      games.push_back(rom_record(id, *system, group.folder, file, boxart));
      // Relaxed order is enough, since the number only shows progress and no other data depends on
      // it.
      games_found.fetch_add(1, std::memory_order_relaxed);
    }
  }
  times.records = clock.lap();
}

void add_custom_exes(const Json& cfg, const BoxartLookup& boxart,
                     std::unordered_set<std::string>& seen, Json& games) {
  auto it = cfg.find("custom_exes");
  if (it == cfg.end() || !it->is_array()) return;
  for (const auto& entry : *it) {
    if (!entry.is_object()) continue;
    auto id = entry.find("id");
    // The type is tested first because get_ref throws on a value that is not a string.
    if (id == entry.end() || !id->is_string() || id->get_ref<const std::string&>().empty()) continue;
    if (!seen.insert(id->get<std::string>()).second) continue;
    games.push_back(custom_exe_record(entry, boxart));
  }
}

void add_steam_games(const BoxartLookup& boxart, std::unordered_set<std::string>& seen,
                     Json& games) {
  for (const auto& game : steam::installed_games()) {
    if (!seen.insert("steam-" + game.appid).second) continue;
    games.push_back(steam_record(game, boxart));
  }
}

// The sources share one set of seen ids, so their order decides who keeps a duplicate: ROM files
// first, then user programs, then Steam.
Json scan_with(const Json& cfg, const std::vector<std::string>& folders) {
  const RunningScan running;
  StageClock clock;
  ScanTimes times;
  const BoxartLookup boxart;
  std::unordered_set<std::string> seen;
  Json games = Json::array();
  add_rom_games(folders, boxart, seen, games, times, clock);
  add_custom_exes(cfg, boxart, seen, games);
  if (scan_steam_enabled(cfg)) add_steam_games(boxart, seen, games);
  // User programs and Steam games are not counted one by one, so the total is set here.
  games_found = games.size();
  times.others = clock.lap();
  sort_games(games);
  Json index = make_index(std::move(games));
  times.order = clock.lap();
  {
    // The block releases the writer lock before times_mutex is taken, so the two are not held
    // together here.
    std::lock_guard lock(index_writer_mutex());
    write_index_file(index);
  }
  times.file = clock.lap();
  std::lock_guard lock(times_mutex);
  last_times = times;
  return index;
}

}  // namespace

ScanTimes last_scan_times() {
  std::lock_guard lock(times_mutex);
  return last_times;
}

ScanProgress scan_progress() {
  // The three values are loaded one after another and may come from slightly different moments of
  // a scan.
  return {scans_running.load() > 0, rom_files_found().load(), games_found.load()};
}

Json scan() {
  const Json cfg = config::load();
  auto it = cfg.find("rom_folders");
  return scan_with(cfg, it == cfg.end() ? std::vector<std::string>{} : string_list(*it));
}

// The given folders replace the configured rom_folders; the configuration still supplies the user
// programs and the Steam setting.
Json scan(const std::vector<std::string>& folders) { return scan_with(config::load(), folders); }

}  // namespace lumetra::library
