// Loading and saving a configuration that holds per-game maps for 20,000 games.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "lumetra/config/config.hpp"
#include "platform/files.hpp"
#include "util/fs.hpp"
#include "util/json_text.hpp"

namespace {

namespace fs = std::filesystem;
constexpr int kGames = 20'000;

// A data directory of its own, set as APPDATA for the whole run.
struct BenchDir {
  BenchDir() {
    std::string templ = (fs::temp_directory_path() / "lumetra-bench-XXXXXX").string();
    if (!mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
    path = templ;
    ::setenv("APPDATA", path.c_str(), 1);
  }
  ~BenchDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  fs::path path;
};

BenchDir& bench_dir() {
  static BenchDir dir;
  return dir;
}

lumetra::Json large_document() {
  lumetra::Json doc = lumetra::config::defaults();
  for (int i = 0; i < kGames; ++i) {
    const std::string id = "snes_a_long_game_title_number_" + std::to_string(i);
    doc["playtime"][id] = 3600 + i;
    doc["play_count"][id] = i % 50;
    doc["last_played"][id] = 1'700'000'000 + i;
    doc["game_custom"][id] = {{"name", "Caf\xc3\xa9 Game " + std::to_string(i)},
                              {"art", {{"x", 0.5}, {"y", 0.25}, {"scale", 1.2}, {"v", i}}}};
  }
  doc["retroachievements"]["password"] = "hunter2";
  doc["account"]["token"] = "a-login-token";
  return doc;
}

// Written once, then left alone long enough that its time stamps are trusted.
void settle_large_file() {
  static bool done = false;
  if (done) return;
  bench_dir();
  lumetra::config::save(large_document());
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  lumetra::config::load();
  done = true;
}

// The common case: the file has not changed since the last load.
void BM_LoadUnchanged(benchmark::State& state) {
  settle_large_file();
  for (auto _ : state) benchmark::DoNotOptimize(lumetra::config::load());
  state.counters["bytes"] = static_cast<double>(fs::file_size(lumetra::config::config_path()));
}
BENCHMARK(BM_LoadUnchanged)->Unit(benchmark::kMillisecond);

// The same, read-only and shared: no copy of the per-game maps.
void BM_LoadSharedUnchanged(benchmark::State& state) {
  settle_large_file();
  for (auto _ : state) benchmark::DoNotOptimize(lumetra::config::load_shared());
}
BENCHMARK(BM_LoadSharedUnchanged)->Unit(benchmark::kMicrosecond);

// Right after the file was replaced by the same text: read and compared, not parsed
// (shared, so the figure is the check alone).
void BM_LoadAfterSameTextSave(benchmark::State& state) {
  settle_large_file();
  const auto path = lumetra::config::config_path();
  const auto text = lumetra::util::read_file(path).value();
  for (auto _ : state) {
    state.PauseTiming();
    lumetra::platform::atomic_write(path, text);
    state.ResumeTiming();
    benchmark::DoNotOptimize(lumetra::config::load_shared());
  }
}
BENCHMARK(BM_LoadAfterSameTextSave)->Unit(benchmark::kMillisecond);

// A file changed by another process: parsed, merged and unprotected.
void BM_LoadChanged(benchmark::State& state) {
  settle_large_file();
  const auto path = lumetra::config::config_path();
  const auto text = lumetra::util::read_file(path).value();
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto changed = text;
    changed.insert(changed.size() - 2, ",\n  \"round\": " + std::to_string(++round));
    lumetra::platform::atomic_write(path, changed);
    state.ResumeTiming();
    benchmark::DoNotOptimize(lumetra::config::load());
  }
}
BENCHMARK(BM_LoadChanged)->Unit(benchmark::kMillisecond);

void BM_Save(benchmark::State& state) {
  settle_large_file();
  const lumetra::Json doc = lumetra::config::load();
  for (auto _ : state) lumetra::config::save(doc);
}
BENCHMARK(BM_Save)->Unit(benchmark::kMillisecond);

// One game's play time changes: load, merge, save.
void BM_UpdateOneGame(benchmark::State& state) {
  settle_large_file();
  int round = 0;
  for (auto _ : state) {
    lumetra::Json patch;
    patch["playtime"]["snes_a_long_game_title_number_7"] = ++round;
    benchmark::DoNotOptimize(lumetra::config::update(patch));
  }
}
BENCHMARK(BM_UpdateOneGame)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
