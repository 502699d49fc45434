/*
 * Drives the launch, in-game, overlay and detect routes by calling their handlers directly,
 * without a network server. A request goes through the route table to a handler, which reads the
 * library and configuration prepared by the test environment and changes in-game state kept
 * outside the fixture. The tests then look at the answer, at that state and at the shell hooks.
 * Because state and hooks outlive a test, they are put back around each one.
 */
#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>

#include <nlohmann/json.hpp>

#include "lumetra/config/config.hpp"
#include "lumetra/shell/hooks.hpp"
#include "lumetra/ingame/ingame.hpp"
#include "lumetra/server/route_table.hpp"
#include "support/emulator_env.hpp"
#include "util/json_text.hpp"

namespace lumetra::server {
namespace {
using namespace lumetra::ingame;

namespace fs = std::filesystem;
using testing::EmulatorEnv;
using testing::eventually;

class LaunchRoutes : public ::testing::Test {
 protected:
  // Has to stay declared before rom, whose initializer already uses it to create the file.
  EmulatorEnv env;
  Routes routes;
  fs::path rom = env.touch(env.root() / "roms" / "Game.sfc");

  // The in-game state and the main-window hook belong to the process, not to the fixture, so
  // values left by an earlier test would show up here.
  void SetUp() override {
    add_launch_routes(routes);
    set_ingame_state(false, "");
    set_ingame_game_id("");
    set_overlay_panel(false);
    shell::set_focus_main_hook(nullptr);
  }
  // Test hooks capture local variables by reference, so one left installed could be called after
  // those variables are gone.
  void TearDown() override { shell::set_focus_main_hook(nullptr); }

  // An unknown route throws instead of returning a 404, so a mistyped path can't pass for a
  // handler's own answer. Exceptions from a handler also reach the test, which the bad-title check
  // in SetIngameTakesTheBodyAsGiven relies on.
  Response call(const std::string& method, const std::string& path, Json body = Json::object()) {
    const Handler* handler = routes.find(method, path);
    if (!handler) throw std::runtime_error("no route " + path);
    Request req;
    req.method = method;
    req.path = path;
    req.body = std::move(body);
    return (*handler)(req);
  }
  static Json answer(const Response& r) { return *util::parse(r.body); }

  // The id is always "g1", so a test can switch the system and launch the same id again.
  void add_game(const std::string& system) {
    env.library(Json::array({Json{{"id", "g1"}, {"system", system}, {"title", "Game"},
                                  {"rom_name", "Game"}, {"file", rom.string()}, {"size", 0},
                                  {"boxart", nullptr}}}));
  }
};

// An absent, empty, null or zero id counts as not given and answers 400; a well-formed id that the
// library doesn't hold answers 404.
TEST_F(LaunchRoutes, RefusesAMissingIdAndAnUnknownGame) {
  for (const char* text : {"{}", R"({"game_id": ""})", R"({"game_id": null})", R"({"game_id": 0})"}) {
    const auto r = call("POST", "/api/launch", *util::parse(text));
    EXPECT_EQ(r.status, 400) << text;
    EXPECT_EQ(r.body, R"({"ok": false, "error": "game_id required"})");
  }
  const auto r = call("POST", "/api/launch", Json{{"game_id", "snes-000000000000"}});
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.body, R"({"ok": false, "error": "game not found"})");
}

// Needing setup is an ordinary answer with status 200: the caller has to read "ok" and
// "needs_setup", not the status. The same game moved to another system asks for a different
// program, and neither answer marks a game as running.
TEST_F(LaunchRoutes, AGameWaitingForSetupSaysWhatToInstall) {
  add_game("snes");
  auto r = call("POST", "/api/launch", Json{{"game_id", "g1"}});
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body,
            R"({"ok": false, "needs_setup": true, "need_retroarch": true, "need_core": "snes9x", )"
            R"("need_flycast": false, "need_dolphin": false, "title": "Game", "system": "Super Nintendo"})");

  add_game("dreamcast");
  EXPECT_EQ(answer(call("POST", "/api/launch", Json{{"game_id", "g1"}}))["need_flycast"], true);
  EXPECT_FALSE(ingame_state().in_game);
}

// A per-system override bypasses the setup question even if its program doesn't exist. The error
// then comes from starting it, along with the command that was tried, and the in-game state has to
// end up empty.
TEST_F(LaunchRoutes, AnOverrideNamingAMissingProgramFailsInTheLaunchNotInSetup) {
  const auto gone = env.root() / "gone" / "emu";
  env.configure(Json{{"system_overrides", {{"snes", {{"emulator", gone.string()}}}}}});
  add_game("snes");
  const auto r = answer(call("POST", "/api/launch", Json{{"game_id", "g1"}}));
  EXPECT_EQ(util::dumps_api(r),
            R"({"ok": false, "error": "No such file or directory", "cmd": [")" + gone.string() +
                R"(", ")" + rom.string() + R"("]})");
  EXPECT_FALSE(ingame_state().in_game);
  EXPECT_EQ(ingame_state().game_id, "");
}

TEST_F(LaunchRoutes, ALaunchedGameSetsTheStateUntilItEnds) {
  // Atomic because the hook may run on a different thread from the one that polls the count.
  std::atomic<int> focused{0};
  shell::set_focus_main_hook([&] { ++focused; });
  // The fake emulator has to keep running, or the in-game state could be cleared again before the
  // checks below read it.
  const auto emu = env.fake_emulator(env.root() / "Emu" / "emu", /*linger=*/true);
  env.configure(Json{{"system_overrides", {{"snes", {{"emulator", emu.string()}}}}}});
  add_game("snes");

  const auto r = answer(call("POST", "/api/launch", Json{{"game_id", "g1"}}));
  // Stops the test here on failure, since the answer would then have no pid to read or to signal.
  ASSERT_EQ(r["ok"], true) << r.dump();
  const int pid = r["pid"].get<int>();
  EXPECT_EQ(util::dumps_api(r), R"({"ok": true, "pid": )" + std::to_string(pid) + R"(, "cmd": [")" +
                                    emu.string() + R"(", ")" + rom.string() +
                                    R"("], "emulator": ")" + emu.string() +
                                    R"(", "why": "per-system override"})");
  EXPECT_EQ(call("GET", "/api/ingame").body, R"({"in_game": true, "title": "Game"})");
  EXPECT_EQ(ingame_state().game_id, "g1");
  EXPECT_TRUE(game_process_pids().count(pid));
  EXPECT_TRUE(game_process_names().count("emu"));
  EXPECT_EQ(config::load()["play_count"]["g1"], 1);

  EmulatorEnv::fake_run(emu);
  ::kill(pid, SIGTERM);
  // The end of the process is noticed some time after the signal, so this waits. The next check
  // doesn't, which means the state must be cleared before the hook is called. The title survives
  // the end of the game.
  EXPECT_TRUE(eventually([&] { return focused.load() == 1; }));
  EXPECT_EQ(call("GET", "/api/ingame").body, R"({"in_game": false, "title": "Game"})");
}

// The number 1 counts as true, a title of 200 characters is cut to 120, and a body without a title
// clears it. The game id isn't touched by this route, and a title that isn't a string throws.
TEST_F(LaunchRoutes, SetIngameTakesTheBodyAsGiven) {
  set_ingame_game_id("g7");
  EXPECT_EQ(call("POST", "/api/set_ingame", Json{{"in_game", 1}, {"title", std::string(200, 't')}}).body,
            R"({"ok": true})");
  EXPECT_EQ(answer(call("GET", "/api/ingame")),
            (Json{{"in_game", true}, {"title", std::string(120, 't')}}));
  call("POST", "/api/set_ingame", Json{{"in_game", false}});
  EXPECT_EQ(call("GET", "/api/ingame").body, R"({"in_game": false, "title": ""})");
  EXPECT_EQ(ingame_state().game_id, "g7");
  EXPECT_ANY_THROW(call("POST", "/api/set_ingame", Json{{"in_game", true}, {"title", 5}}));
}

TEST_F(LaunchRoutes, OverlayPanelGrabAndFocus) {
  call("POST", "/api/overlay_grab", Json{{"on", true}});
  EXPECT_TRUE(overlay_grab_focus());
  call("POST", "/api/overlay_set_panel", Json{{"open", true}});
  EXPECT_TRUE(overlay_panel_open());
  // Closing the panel also releases the focus grab that was switched on separately above.
  EXPECT_EQ(call("POST", "/api/overlay_set_panel", Json{{"open", false}}).body, R"({"ok": true})");
  EXPECT_FALSE(overlay_panel_open());
  EXPECT_FALSE(overlay_grab_focus());

  EXPECT_EQ(call("POST", "/api/overlay_focus_main").body, R"({"ok": true})");  // no hook
  int calls = 0;
  // The hook throws on purpose: a window that can't be raised must not turn into a failed request.
  shell::set_focus_main_hook([&] {
    ++calls;
    throw std::runtime_error("window gone");
  });
  EXPECT_EQ(call("POST", "/api/overlay_focus_main").body, R"({"ok": true})");
  EXPECT_EQ(calls, 1);
}

TEST_F(LaunchRoutes, ResumeRaisesTheGameWindowWhereTheDesktopCan) {
  EXPECT_EQ(call("POST", "/api/resume_game").body, R"({"ok": true, "resumed": false})");  // no hook
  struct Case {
    const char* name;
    shell::FocusGameHook hook;
    bool resumed;
  };
  const Case cases[] = {
      {"a game window raised", [] { return true; }, true},
      {"no game window known", [] { return false; }, false},
      {"a failing hook", []() -> bool { throw std::runtime_error("window gone"); }, false},
  };
  for (const auto& c : cases) {
    shell::set_focus_game_hook(c.hook);
    EXPECT_EQ(answer(call("POST", "/api/resume_game")), (Json{{"ok", true}, {"resumed", c.resumed}})) << c.name;
  }
  // SetUp and TearDown reset just the main-window hook, so this one has to be removed here.
  shell::set_focus_game_hook(nullptr);
}

// The configuration sets a few keys only; the background "aurora" and the music volume 0.7 show
// that defaults fill in the rest, even inside a partly given theme.
TEST_F(LaunchRoutes, OverlayStateCarriesTheGameAndTheUserInterfaceSettings) {
  env.configure(Json{{"theme", {{"accent", "#ff0000"}}}, {"mic_id", "mic-2"}, {"sound", false}});
  set_ingame_state(true, "Game");
  set_ingame_game_id("g1");
  const auto s = answer(call("GET", "/api/overlay_state"));
  EXPECT_EQ(s["in_game"], true);
  EXPECT_EQ(s["title"], "Game");
  EXPECT_EQ(s["game_id"], "g1");
  EXPECT_EQ(s["theme"]["accent"], "#ff0000");
  EXPECT_EQ(s["theme"]["bg"], "aurora");
  EXPECT_EQ(s["account"], Json::object());
  EXPECT_EQ(s["sound"], false);
  EXPECT_EQ(s["volume"]["music"], 0.7);
  EXPECT_EQ(s["mic_id"], "mic-2");
}

TEST_F(LaunchRoutes, DetectSearchesAgainAndAnswersThePathMap) {
  env.configure(Json{{"emulator_paths", {{"flycast_dojo", "/x/flycast"}}}});
  // Created after the environment is set up, so the route has to search again to find it. The
  // configured Flycast path is answered as it stands, though the test creates no such file.
  const auto dolphin = env.fake_emulator(env.bin() / "dolphin-emu");
  const auto r = answer(call("POST", "/api/detect"));
  EXPECT_EQ(r["flycast_dojo"], "/x/flycast");
  EXPECT_EQ(r["dolphin"], dolphin.string());
}

}  // namespace
}  // namespace lumetra::server
