// Library figures: the scan of a generated ROM tree next to a plain `find` walk of the same
// tree (and the same walk done in this process, for CPU time), and reading a 20,000-game library with per-game statistics and customisations
// (load_index and the /api/state answer, also rebuilt with no customisation and with 2,000
// customised games). LUMETRA_BENCH_FILES sets the tree size.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "lumetra/config/config.hpp"
#include "lumetra/customize/apply.hpp"
#include "lumetra/library/library.hpp"
#include "lumetra/library/index_file.hpp"
#include "lumetra/library/records.hpp"
#include "lumetra/library/scanner.hpp"
#include "lumetra/library/titles.hpp"
#include "lumetra/systems/systems.hpp"
#include "lumetra/server/route_table.hpp"
#include "platform/allocator.hpp"
#include "util/json_text.hpp"

namespace fs = std::filesystem;
using lumetra::Json;

namespace {

// Folders of a few systems, named as users name them; disc systems get disc sets.
struct Shelf {
  const char* folder;
  const char* ext;
  bool discs;
};
constexpr Shelf kShelves[] = {
    {"SNES", "sfc", false},         {"Nintendo 64", "z64", false}, {"Game Boy Advance", "gba", false},
    {"Mega Drive", "md", false},    {"NES", "nes", false},         {"PlayStation", "cue", true},
    {"Sega Saturn", "cue", true},   {"PS2", "iso", false},         {"Dreamcast", "chd", false},
    {"GameCube", "rvz", false},     {"Arcade", "zip", false},      {"Atari 2600", "a26", false},
};

void touch(const fs::path& path) { std::ofstream(path) << "rom"; }

// About `files` files across nested system folders: 40 files per folder, disc sets of a cue
// with two bins and, every fifth set, an m3u with two cues and their bins.
void make_rom_tree(const fs::path& root, int files) {
  int made = 0, folder = 0;
  while (made < files) {
    const Shelf& shelf = kShelves[folder % std::size(kShelves)];
    const fs::path dir = root / shelf.folder / ("Collection " + std::to_string(folder / 12)) /
                         ("Disk " + std::to_string(folder));
    fs::create_directories(dir);
    for (int i = 0; i < 40 && made < files; ++i) {
      const std::string name = "Game " + std::to_string(made) + " (USA) [!]";
      if (!shelf.discs) {
        touch(dir / (name + "." + shelf.ext));
        ++made;
      } else if (i % 5 == 0) {
        touch(dir / (name + ".m3u"));
        for (int d = 1; d <= 2; ++d) {
          touch(dir / (name + " (Disc " + std::to_string(d) + ").cue"));
          touch(dir / (name + " (Disc " + std::to_string(d) + ").bin"));
        }
        made += 5;
      } else {
        touch(dir / (name + ".cue"));
        touch(dir / (name + " (Track 1).bin"));
        touch(dir / (name + " (Track 2).bin"));
        made += 3;
      }
    }
    ++folder;
  }
}

struct World {
  fs::path tmp;
  fs::path roms;
  World() {
    std::string templ = (fs::temp_directory_path() / "lumetra-bench-XXXXXX").string();
    if (!mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
    tmp = templ;
    roms = tmp / "roms";
    lumetra::platform::keep_freed_memory(32u << 20);  // as the program sets it at start
    setenv("APPDATA", (tmp / "appdata").c_str(), 1);
    setenv("HOME", (tmp / "home").c_str(), 1);
    const char* size = std::getenv("LUMETRA_BENCH_FILES");
    make_rom_tree(roms, size ? std::atoi(size) : 100000);
  }
  ~World() {
    std::error_code ec;
    fs::remove_all(tmp, ec);
  }
};

World& world() {
  static World w;
  return w;
}

// CPU seconds used by finished child processes so far (find runs as a child, so the
// benchmark's own CPU time leaves it out).
double children_cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

void run_find(benchmark::State& state, const std::string& command) {
  const double before = children_cpu_seconds();
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) state.SkipWithError("find failed");
  }
  // milliseconds of find's own CPU time per run
  state.counters["find_cpu_ms"] =
      (children_cpu_seconds() - before) * 1000 / static_cast<double>(state.iterations());
}

void BM_FindWalk(benchmark::State& state) {
  run_find(state, "find '" + world().roms.string() + "' -type f > /dev/null");
}
BENCHMARK(BM_FindWalk)->Unit(benchmark::kMillisecond)->Iterations(3);

// The walk with each file's size read, as the scan needs it.
void BM_FindWalkWithSizes(benchmark::State& state) {
  run_find(state, "find '" + world().roms.string() + "' -type f -printf '%s\\n' > /dev/null");
}
BENCHMARK(BM_FindWalkWithSizes)->Unit(benchmark::kMillisecond)->Iterations(3);

// The same walk in this process, so its CPU time sits next to the scan's: every folder
// listed, each regular file's size read relative to its folder.
std::size_t plain_walk(int dir_fd, const char* name) {
  const int fd = openat(dir_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return 0;
  DIR* dir = fdopendir(fd);
  if (!dir) {
    close(fd);
    return 0;
  }
  std::size_t files = 0;
  while (const dirent* entry = readdir(dir)) {
    const std::string_view entry_name(entry->d_name);
    if (entry_name == "." || entry_name == "..") continue;
    if (entry->d_type == DT_DIR) {
      files += plain_walk(fd, entry->d_name);
    } else if (entry->d_type == DT_REG) {
      struct stat st{};
      if (fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) files += st.st_size >= 0;
    }
  }
  closedir(dir);
  return files;
}

void BM_PlainWalkWithSizes(benchmark::State& state) {
  const std::string root = world().roms.string();
  std::size_t files = 0;
  for (auto _ : state) files = plain_walk(AT_FDCWD, root.c_str());
  state.counters["files"] = static_cast<double>(files);
}
BENCHMARK(BM_PlainWalkWithSizes)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_Scan(benchmark::State& state) {
  const std::vector<std::string> folders{world().roms.string()};
  std::size_t games = 0;
  lumetra::library::ScanTimes sum;
  for (auto _ : state) {
    games = lumetra::library::scan(folders)["games"].size();
    const auto times = lumetra::library::last_scan_times();
    sum.walk += times.walk;
    sum.records += times.records;
    sum.others += times.others;
    sum.order += times.order;
    sum.file += times.file;
  }
  state.counters["games"] = static_cast<double>(games);
  // where each scan's time went, in milliseconds (the rest is freeing the index it returns)
  const double n = static_cast<double>(state.iterations());
  state.counters["walk_ms"] = sum.walk / n;
  state.counters["records_ms"] = sum.records / n;
  state.counters["others_ms"] = sum.others / n;
  state.counters["order_ms"] = sum.order / n;
  state.counters["file_ms"] = sum.file / n;
}
BENCHMARK(BM_Scan)->Unit(benchmark::kMillisecond)->Iterations(3);

// The scan's stages one by one, on the same tree, so the whole scan's time above can be read
// as walk + guess and ids + titles + records + order and index + file + answer.
const std::vector<lumetra::library::FolderGroup>& walked_groups() {
  static const auto groups = [] {
    auto walked = lumetra::library::collect_rom_files({world().roms.string()});
    for (auto& group : walked) lumetra::library::suppress_disc_tracks(group);
    return walked;
  }();
  return groups;
}

void BM_ScanStage1Walk(benchmark::State& state) {
  const std::vector<std::string> folders{world().roms.string()};
  std::size_t files = 0;
  for (auto _ : state) {
    files = 0;
    for (const auto& group : lumetra::library::collect_rom_files(folders)) files += group.files.size();
  }
  state.counters["files"] = static_cast<double>(files);
}
BENCHMARK(BM_ScanStage1Walk)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ScanStage2TracksSystemsIds(benchmark::State& state) {
  const auto walked = lumetra::library::collect_rom_files({world().roms.string()});
  std::size_t ids = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto groups = walked;
    state.ResumeTiming();
    ids = 0;
    for (auto& group : groups) {
      lumetra::library::suppress_disc_tracks(group);
      const auto named = lumetra::systems::_folder_system(group.folder);
      for (const auto& file : group.files) {
        const auto system = named ? named : lumetra::systems::_ext_system(file.ext);
        if (!system) continue;
        benchmark::DoNotOptimize(lumetra::library::rom_game_id(*system, file.name));
        ++ids;
      }
    }
  }
  state.counters["ids"] = static_cast<double>(ids);
}
BENCHMARK(BM_ScanStage2TracksSystemsIds)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ScanStage3Titles(benchmark::State& state) {
  const auto& groups = walked_groups();
  for (auto _ : state)
    for (const auto& group : groups)
      for (const auto& file : group.files)
        benchmark::DoNotOptimize(lumetra::library::clean_title(file.name));
}
BENCHMARK(BM_ScanStage3Titles)->Unit(benchmark::kMillisecond)->Iterations(3);

// Records including their titles (rom_record cleans the title itself).
Json built_games() {
  const lumetra::library::BoxartLookup boxart;
  Json games = Json::array();
  for (const auto& group : walked_groups()) {
    const auto named = lumetra::systems::_folder_system(group.folder);
    for (const auto& file : group.files) {
      const auto system = named ? named : lumetra::systems::_ext_system(file.ext);
      if (!system) continue;
      games.push_back(lumetra::library::rom_record(lumetra::library::rom_game_id(*system, file.name),
                                                   *system, group.folder, file, boxart));
    }
  }
  return games;
}

void BM_ScanStage4Records(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(built_games());
}
BENCHMARK(BM_ScanStage4Records)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ScanStage5OrderAndIndex(benchmark::State& state) {
  const Json games = built_games();
  for (auto _ : state) {
    state.PauseTiming();
    Json copy = games;
    state.ResumeTiming();
    lumetra::library::sort_games(copy);
    benchmark::DoNotOptimize(lumetra::library::make_index(std::move(copy)));
  }
}
BENCHMARK(BM_ScanStage5OrderAndIndex)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ScanStage6LibraryFile(benchmark::State& state) {
  Json games = built_games();
  lumetra::library::sort_games(games);
  const Json index = lumetra::library::make_index(std::move(games));
  for (auto _ : state) {
    std::lock_guard lock(lumetra::library::index_writer_mutex());
    lumetra::library::write_index_file(index);
  }
}
BENCHMARK(BM_ScanStage6LibraryFile)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ScanStage7Answer(benchmark::State& state) {
  Json games = built_games();
  lumetra::library::sort_games(games);
  const Json index = lumetra::library::make_index(std::move(games));
  std::size_t bytes = 0;
  for (auto _ : state) bytes = lumetra::util::dumps_api(index).size();
  state.counters["answer_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_ScanStage7Answer)->Unit(benchmark::kMillisecond)->Iterations(3);

// A stored library of 20,000 games, each with statistics, every tenth with a custom name.
void make_big_library() {
  world();
  Json games = Json::array();
  Json playtime = Json::object(), count = Json::object(), last = Json::object(), custom = Json::object();
  for (int i = 0; i < 20000; ++i) {
    const std::string id = "snes-" + std::to_string(100000000000 + i);
    games.push_back(Json{{"id", id}, {"system", "snes"}, {"title", "Game " + std::to_string(i)},
                         {"rom_name", "Game " + std::to_string(i) + " (USA)"},
                         {"file", "/roms/SNES/Game " + std::to_string(i) + " (USA).sfc"},
                         {"size", 524288}, {"boxart", nullptr}});
    playtime[id] = i;
    count[id] = 3;
    last[id] = 1700000000 + i;
    if (i % 10 == 0) custom[id] = Json{{"name", "Custom " + std::to_string(i)}};
  }
  Json index = Json::object();
  index["systems"] = Json::array();
  index["games"] = std::move(games);
  std::lock_guard lock(lumetra::library::index_writer_mutex());
  lumetra::library::write_index_file(index);
  lumetra::config::update(Json{{"playtime", playtime}, {"play_count", count}, {"last_played", last},
                               {"game_custom", custom}});
}

void BM_LoadIndex(benchmark::State& state) {
  make_big_library();
  for (auto _ : state) benchmark::DoNotOptimize(lumetra::library::load_index());
}
BENCHMARK(BM_LoadIndex)->Unit(benchmark::kMillisecond);

void BM_StateRoute(benchmark::State& state) {
  make_big_library();
  lumetra::server::Routes routes;
  lumetra::server::add_library_routes(routes);
  const auto* handler = routes.find("GET", "/api/state");
  lumetra::server::Request req;
  req.method = "GET";
  req.path = "/api/state";
  std::size_t bytes = 0;
  for (auto _ : state) bytes = (*handler)(req).body.size();
  state.counters["answer_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_StateRoute)->Unit(benchmark::kMillisecond);

// The same library with no customisation, or with state.range(0) games customised (a custom
// name and a framed custom cover whose file exists), the answer rebuilt on every request: the
// overlay must not make the state answer measurably slower.
void make_customised_library(int customised) {
  make_big_library();
  const fs::path covers = lumetra::config::data_dir() / "cache" / "custom";
  fs::remove_all(covers);
  fs::create_directories(covers);
  Json custom = Json::object();
  for (int i = 0; i < customised; ++i) {
    const std::string id = "snes-" + std::to_string(100000000000 + i * (20000 / customised));
    custom[id] = Json{{"name", "Custom " + std::to_string(i)},
                      {"art", {{"x", 40}, {"y", 60}, {"scale", 120}, {"v", 1}}}};
    std::ofstream(covers / (id + ".png"), std::ios::binary) << "\x89PNG";
  }
  std::lock_guard lock(lumetra::config::mutex());
  Json cfg = lumetra::config::load();
  cfg["game_custom"] = std::move(custom);
  lumetra::config::save(cfg);
}

void BM_StateRebuilt(benchmark::State& state) {
  make_customised_library(static_cast<int>(state.range(0)));
  lumetra::server::Routes routes;
  lumetra::server::add_library_routes(routes);
  const auto* handler = routes.find("GET", "/api/state");
  lumetra::server::Request req;
  req.method = "GET";
  req.path = "/api/state";
  const fs::path added = lumetra::config::data_dir() / "added.json";
  std::size_t bytes = 0;
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // a new version of one of the answer's sources, so the answer is built again
    std::ofstream(added) << "{\"round\": " << ++round << "}";
    state.ResumeTiming();
    const auto response = (*handler)(req);
    bytes = response.shared_body ? response.shared_body->size() : response.body.size();
  }
  state.counters["answer_bytes"] = static_cast<double>(bytes);
  state.counters["customised"] = static_cast<double>(state.range(0));
}
// The overlay alone: every game of the 20,000 laid under the configuration's customisations,
// with one listing of the cover folder, as load_index does.
void BM_ApplyOverlay(benchmark::State& state) {
  make_customised_library(static_cast<int>(state.range(0)));
  const Json index = lumetra::library::read_index_file();
  const Json custom = lumetra::config::load()["game_custom"];
  for (auto _ : state) {
    state.PauseTiming();
    Json games = index["games"];
    state.ResumeTiming();
    const auto covers = lumetra::customize::cover_ids();
    for (auto& game : games) lumetra::customize::apply(game, custom, *covers);
    benchmark::DoNotOptimize(games);
  }
}
BENCHMARK(BM_ApplyOverlay)->Arg(0)->Arg(2000)->Unit(benchmark::kMillisecond);

// On a shared machine the least time of several repetitions is the steadiest figure.
BENCHMARK(BM_StateRebuilt)
    ->Arg(0)
    ->Arg(2000)
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", [](const std::vector<double>& v) {
      return *std::min_element(v.begin(), v.end());
    });

}  // namespace

BENCHMARK_MAIN();
