/*
 * Checks that launches are counted and that play time is added when a game's process ends. The
 * fixture points APPDATA and HOME at a temporary folder, makes the stats code read a clock the
 * test sets, and registers an after-exit hook that records what it is told. Most tests call
 * stats::_watch directly with a process id and a start time, then read the stored result back
 * through config::load; the last one goes through track_launch and waits for the hook to report.
 */
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <nlohmann/json.hpp>

#include "lumetra/config/config.hpp"
#include "lumetra/library/library.hpp"
#include "lumetra/launch_hooks/launch_hooks.hpp"
#include "lumetra/stats/stats.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

extern char** environ;

using lumetra::Json;
namespace stats = lumetra::stats;

namespace {

// A real child process that runs until release() closes its standard input.
class Child {
 public:
  Child() {
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
    // The child must not keep its own copy of the write end, or its read would never see end of
    // file after release().
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    char* argv[] = {const_cast<char*>("/bin/sh"), const_cast<char*>("-c"),
                    const_cast<char*>("read line"), nullptr};
    if (posix_spawn(&pid_, "/bin/sh", &actions, nullptr, argv, environ) != 0)
      throw std::runtime_error("spawn");
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[0]);
    write_end_ = fds[1];
  }
  ~Child() {
    // Release first: waitpid would otherwise block for good on a shell still reading. A child
    // already collected makes waitpid return an error at once.
    release();
    int status;
    ::waitpid(pid_, &status, 0);
  }
  pid_t pid() const { return pid_; }
  void release() {
    if (write_end_ >= 0) ::close(write_end_);
    // Marks the descriptor as closed, so the destructor's second release() cannot close a reused
    // number.
    write_end_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int write_end_ = -1;
};

class Stats : public ::testing::Test {
 protected:
  void SetUp() override {
    env.set("APPDATA", tmp.path().string());
    env.set("HOME", tmp.path().string());
    stats::set_clock([this] { return clock_now.load(); });
    // every end reaches the hooks: "id" for a counted play of a game still in the library,
    // "id short" for a run too short to count, "id gone" for a game no longer there
    lumetra::launch_hooks::add_after_exit("test", [this](const lumetra::launch_hooks::Exit& e) {
      std::lock_guard lock(pushed_mutex);
      pushed.push_back(e.game_id + (!e.game.is_object() ? " gone" : !e.counted ? " short" : ""));
    });
    library_with("gba-1");
  }
  void TearDown() override {
    // Both registered lambdas capture this, so they must be gone before the fixture is destroyed.
    stats::set_clock(nullptr);
    lumetra::launch_hooks::remove("test");
  }
  void library_with(const std::string& id) {
    lumetra::library::add_custom_game(Json{{"id", id}, {"name", "G"}, {"path", "/g"}});
  }
  static Json stat_of(const char* map, const std::string& id) {
    const Json cfg = lumetra::config::load();
    // cfg is const, and reading a missing key through a const nlohmann object is undefined, so
    // contains() comes first. The map itself must exist in the loaded config.
    return cfg[map].contains(id) ? cfg[map][id] : Json(nullptr);
  }
  std::vector<std::string> pushed_ids() {
    std::lock_guard lock(pushed_mutex);
    return pushed;
  }

  lumetra::testing::TempDir tmp;
  lumetra::testing::ScopedEnv env;
  std::atomic<std::int64_t> clock_now{1000};
  std::mutex pushed_mutex;
  std::vector<std::string> pushed;
};

TEST_F(Stats, LaunchesCountAndKeepTheLatestTime) {
  stats::track_launch("steam-400");  // Steam games come without a process
  EXPECT_EQ(stat_of("play_count", "steam-400"), 1);
  EXPECT_EQ(stat_of("last_played", "steam-400"), 1000);
  clock_now = 2000;
  stats::track_launch("steam-400");
  EXPECT_EQ(stat_of("play_count", "steam-400"), 2);
  EXPECT_EQ(stat_of("last_played", "steam-400"), 2000);
  EXPECT_TRUE(stat_of("playtime", "steam-400").is_null());
}

TEST_F(Stats, EmptyIdIsIgnored) {
  stats::track_launch("");
  EXPECT_TRUE(lumetra::config::load()["play_count"].empty());
}

TEST_F(Stats, PlayTimeIsAddedWhenTheProcessEnds) {
  Child child;
  child.release();
  clock_now = 1045;
  stats::_watch("gba-1", child.pid(), 1000);
  EXPECT_EQ(stat_of("playtime", "gba-1"), 45);
  clock_now = 1100;
  stats::_watch("gba-1", child.pid(), 1090);
  EXPECT_EQ(stat_of("playtime", "gba-1"), 55);
  EXPECT_EQ(pushed_ids(), (std::vector<std::string>{"gba-1", "gba-1"}));
}

TEST_F(Stats, RunsUnderThreeSecondsCountForNothing) {
  Child child;
  child.release();
  // Two seconds are dropped, -10 is dropped too, and exactly three are kept. The hook still fires
  // for the short runs.
  clock_now = 1002;
  stats::_watch("gba-1", child.pid(), 1000);
  EXPECT_TRUE(stat_of("playtime", "gba-1").is_null());
  clock_now = 990;  // a clock that went back counts as zero
  stats::_watch("gba-1", child.pid(), 1000);
  EXPECT_TRUE(stat_of("playtime", "gba-1").is_null());
  clock_now = 1003;
  stats::_watch("gba-1", child.pid(), 1000);
  EXPECT_EQ(stat_of("playtime", "gba-1"), 3);
  EXPECT_EQ(pushed_ids(), (std::vector<std::string>{"gba-1 short", "gba-1 short", "gba-1"}));
}

TEST_F(Stats, AGameRemovedWhilePlayingGetsItsTimeButNoBackup) {
  Child child;
  child.release();
  clock_now = 1010;
  stats::_watch("nes-gone", child.pid(), 1000);
  EXPECT_EQ(stat_of("playtime", "nes-gone"), 10);
  EXPECT_EQ(pushed_ids(), (std::vector<std::string>{"nes-gone gone"}));
}

TEST_F(Stats, AProcessThatCannotBeWatchedCountsAsEnded) {
  clock_now = 1020;
  stats::_watch("gba-1", -1, 1000);
  EXPECT_EQ(stat_of("playtime", "gba-1"), 20);
}

TEST_F(Stats, GamesEndingTogetherBothGetTheirTime) {
  library_with("gba-2");
  Child a, b;
  // Set before the threads start, so both ends read 1500: 1500 - 1000 = 500 and 1500 - 1100 = 400.
  // Both results go into the same config, so a lost update would leave one of them missing.
  clock_now = 1500;
  std::thread ta([&] { stats::_watch("gba-1", a.pid(), 1000); });
  std::thread tb([&] { stats::_watch("gba-2", b.pid(), 1100); });
  a.release();
  b.release();
  ta.join();
  tb.join();
  EXPECT_EQ(stat_of("playtime", "gba-1"), 500);
  EXPECT_EQ(stat_of("playtime", "gba-2"), 400);
}

TEST_F(Stats, TrackLaunchWatchesARealProcessInTheBackground) {
  Child child;
  stats::track_launch("gba-1", child.pid());
  EXPECT_EQ(stat_of("play_count", "gba-1"), 1);
  // The clock moves before the child is released, because the watcher may read it as soon as the
  // process ends.
  clock_now = 1300;
  child.release();
  // Waits up to 1000 x 10 ms for the hook. The play time is read right after, so the test needs it
  // stored before the hooks run.
  for (int i = 0; i < 1000 && pushed_ids().empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(stat_of("playtime", "gba-1"), 300);
  EXPECT_EQ(pushed_ids(), (std::vector<std::string>{"gba-1"}));
}

}  // namespace
