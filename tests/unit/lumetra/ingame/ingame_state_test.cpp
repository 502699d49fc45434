/*
 * Exercises the shared in-game state: the flag with its title and game id, the overlay panel and
 * its focus grab, and the names and pids of game processes. The tests start real child processes,
 * hand them over as launch results, and end them to see what the watching does by itself. When the
 * last watched process is gone, the flag clears first and the main window hook is called after it.
 * That happens in the background, so the tests poll with eventually. The state outlives a test, so
 * the fixture resets it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <nlohmann/json.hpp>

#include "lumetra/config/config.hpp"
#include "lumetra/shell/hooks.hpp"
#include "lumetra/ingame/ingame.hpp"
#include "platform/process.hpp"
#include "support/emulator_env.hpp"

namespace lumetra::ingame {
namespace {

using testing::EmulatorEnv;
using testing::eventually;

class IngameState : public ::testing::Test {
 protected:
  void SetUp() override {
    // The empty title is passed on purpose: a call without a title keeps the old one, which would
    // carry over from the test before.
    set_ingame_state(false, "");
    set_ingame_game_id("");
    set_overlay_panel(false);
    shell::set_focus_main_hook(nullptr);
  }
  // Hooks set by the tests capture locals of the test body by reference, so none may stay
  // registered for the next test.
  void TearDown() override { shell::set_focus_main_hook(nullptr); }
};

TEST_F(IngameState, TitlesAreCutToTheirFirst120Characters) {
  set_ingame_state(true, std::string(200, 'x'));
  EXPECT_EQ(ingame_state().title, std::string(120, 'x'));
  // characters, not bytes: a cut never splits one
  std::string accents;
  // Each é takes two bytes, so this makes 130 characters in 260 bytes; cutting at 120 characters
  // leaves 240 bytes.
  for (int i = 0; i < 130; ++i) accents += "\xc3\xa9";
  set_ingame_state(true, accents);
  EXPECT_EQ(ingame_state().title, accents.substr(0, 240));
  set_ingame_state(false);
  EXPECT_FALSE(ingame_state().in_game);
  EXPECT_EQ(ingame_state().title, accents.substr(0, 240));  // no title given: kept
}

TEST_F(IngameState, ClosingThePanelDropsTheGrab) {
  set_overlay_grab(true);  // allowed while closed
  EXPECT_TRUE(overlay_grab_focus());
  set_overlay_panel(true);
  EXPECT_TRUE(overlay_panel_open());
  EXPECT_TRUE(overlay_grab_focus());
  set_overlay_panel(false);
  EXPECT_FALSE(overlay_panel_open());
  EXPECT_FALSE(overlay_grab_focus());
}

TEST_F(IngameState, ProcessNamesIncludeEveryUserProgram) {
  EmulatorEnv env;
  env.configure(Json{{"custom_exes", Json::array({Json{{"id", "other-1"}, {"name", "T"}, {"path", "C:\\Games\\Tool.EXE"}},
                                                  Json{{"id", "other-2"}, {"name", "U"}, {"path", "/opt/game/Run.sh"}}})}});
  note_game_process("/usr/bin/RetroArch");
  note_game_process("steam://rungameid/620");
  // Names are compared as the lower-cased last part of a path, split at either kind of slash:
  // C:\Games\Tool.EXE gives tool.exe. A Steam URL gives its app id, here 620.
  const auto names = game_process_names();
  for (const char* n : {"retroarch", "620", "tool.exe", "run.sh"}) EXPECT_TRUE(names.count(n)) << n;
}

TEST_F(IngameState, AWatchedGameThatEndsClearsTheFlagAndBringsTheMainWindowBack) {
  std::atomic<int> focused{0};
  shell::set_focus_main_hook([&] { ++focused; });
  auto game = platform::spawn({"sleep", "600"});
  ASSERT_TRUE(game.process);
  _enter_ingame_for(Json{{"ok", true}, {"pid", game.process->pid()}, {"cmd", Json::array({"/usr/bin/sleep", "600"})}},
                    Json{{"id", "snes-1"}, {"title", "Some Game"}});
  EXPECT_TRUE(ingame_state().in_game);
  EXPECT_EQ(ingame_state().game_id, "snes-1");
  EXPECT_TRUE(game_process_pids().count(game.process->pid()));
  EXPECT_TRUE(game_process_names().count("sleep"));

  game.process->terminate();
  EXPECT_TRUE(eventually([&] { return focused.load() == 1; }));
  // Read right after the hook has counted, without polling, so this holds only if the flag is
  // cleared before the hook runs.
  EXPECT_FALSE(ingame_state().in_game);
  EXPECT_EQ(ingame_state().title, "Some Game");
  EXPECT_EQ(ingame_state().game_id, "snes-1");
}

TEST_F(IngameState, AGameThatEndsAtOnceStillClearsTheFlag) {
  auto game = platform::spawn({"/bin/true"});
  ASSERT_TRUE(game.process);
  // Waiting here makes sure the process is already over when its pid is handed in, so the watch
  // starts on a pid that has ended.
  game.process->wait();
  _enter_ingame_for(Json{{"ok", true}, {"pid", game.process->pid()}, {"cmd", Json::array({"/bin/true"})}},
                    Json{{"id", "nes-1"}, {"title", "Quick"}});
  EXPECT_TRUE(eventually([] { return !ingame_state().in_game; }));
}

TEST_F(IngameState, AFailingFocusHookIsIgnored) {
  // An exception that leaves a thread ends the whole program, so the watching has to catch what
  // the hook throws.
  shell::set_focus_main_hook([] { throw std::runtime_error("no window"); });
  auto game = platform::spawn({"sleep", "600"});
  ASSERT_TRUE(game.process);
  set_ingame_state(true);
  // The pid is what gets the process watched. The flag was set by hand above because this test
  // does not go through _enter_ingame_for.
  note_game_process("/usr/bin/sleep", game.process->pid());
  game.process->terminate();
  EXPECT_TRUE(eventually([] { return !ingame_state().in_game; }));
}

// Whatever window is in front, a watched game that still runs is the running game; the flag
// clears, and the main window comes back, once the last of them has ended.
TEST_F(IngameState, AWatchedGameStaysTheRunningGameUntilTheLastOneEnds) {
  std::atomic<int> focused{0};
  shell::set_focus_main_hook([&] { ++focused; });
  auto first = platform::spawn({"sleep", "600"});
  auto second = platform::spawn({"sleep", "600"});
  ASSERT_TRUE(first.process && second.process);
  EXPECT_FALSE(game_running());
  _enter_ingame_for(Json{{"ok", true}, {"pid", first.process->pid()}, {"cmd", Json::array({"/usr/bin/sleep"})}},
                    Json{{"id", "nes-1"}, {"title", "First"}});
  _enter_ingame_for(Json{{"ok", true}, {"pid", second.process->pid()}, {"cmd", Json::array({"/usr/bin/sleep"})}},
                    Json{{"id", "nes-2"}, {"title", "Second"}});
  EXPECT_TRUE(game_running());

  first.process->terminate();
  // The first process is known to be over before the pause starts, so the whole pause is time in
  // which a wrong reaction could show.
  first.process->wait();
  // the other one still runs: it stays the game, and nothing is pulled over it
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(game_running());
  EXPECT_TRUE(ingame_state().in_game);
  EXPECT_EQ(focused.load(), 0);

  second.process->terminate();
  EXPECT_TRUE(eventually([&] { return focused.load() == 1; }));
  EXPECT_FALSE(game_running());
  EXPECT_FALSE(ingame_state().in_game);
}

TEST_F(IngameState, SteamStartsRecordTheAppIdAndNoWatcher) {
  // The result has no pid, so there is no process to watch and the flag stays set; the app id
  // comes from the URL in cmd.
  _enter_ingame_for(Json{{"ok", true}, {"why", "via Steam"}, {"emulator", "steam"},
                         {"cmd", Json::array({"steam://rungameid/620"})}},
                    Json{{"id", "steam-620"}, {"title", "Portal 2"}});
  EXPECT_TRUE(game_process_names().count("620"));
  EXPECT_TRUE(ingame_state().in_game);
  EXPECT_EQ(ingame_state().title, "Portal 2");
}

}  // namespace
}  // namespace lumetra::ingame
