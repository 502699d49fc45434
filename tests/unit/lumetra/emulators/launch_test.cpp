/*
 * Runs launches from start to end against fake programs and compares the JSON answer with what was
 * really started. A test installs the fakes, stores the configuration and hands over a library;
 * all of that has to be in place before the launch by game id. Afterwards fake_run gives the
 * arguments and the working folder that the program recorded. Failures come back as an answer with
 * ok set to false and an error text.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "lumetra/emulators/emulators.hpp"
#include "lumetra/launch_hooks/launch_hooks.hpp"
#include "platform/process.hpp"
#include "support/emulator_env.hpp"
#include "support/json_paths.hpp"
#include "util/json_text.hpp"

namespace lumetra::emulators {
namespace {

namespace fs = std::filesystem;
using testing::EmulatorEnv;
using testing::json_under;
using Args = std::vector<std::string>;

// The tests go through to_json so that they check key names and values as a caller of the JSON
// form sees them, not the fields of the C++ result.
Json launch_json(const std::string& game_id) { return to_json(launch(game_id)); }

class Launch : public ::testing::Test {
 protected:
  // env has to stay declared before rom: members are initialised in this order, and the ROM is
  // created inside env's folder.
  EmulatorEnv env;
  fs::path rom = env.touch(env.root() / "roms" / "Some Game (USA).sfc");

  // The library is given a list of one entry, always with the id g1. Calling this again in the
  // same test therefore puts another system or file behind the same id.
  void add_game(const std::string& system, const fs::path& file) {
    env.library(Json::array({Json{{"id", "g1"}, {"system", system}, {"title", "Some Game"},
                                  {"rom_name", "Some Game (USA)"}, {"file", file.string()},
                                  {"size", 0}, {"boxart", nullptr}}}));
  }
};

// The core is found in the cores folder beside the program. The command puts it after -L and the
// ROM last.
TEST_F(Launch, RetroArchStartsInItsFolderWithTheCoreAndTheRom) {
  const auto ra = env.fake_emulator(env.root() / "RetroArch" / "retroarch");
  const auto core = env.touch(env.root() / "RetroArch" / "cores" / "snes9x_libretro.so");
  env.configure(Json{{"emulator_paths", {{"retroarch", ra.string()}}}});
  add_game("snes", rom);

  const Json r = launch_json("g1");
  ASSERT_EQ(r["ok"], true) << r.dump();
  EXPECT_GT(r["pid"].get<int>(), 0);
  EXPECT_EQ(r["emulator"], "retroarch");
  EXPECT_EQ(r["why"], "RetroArch + snes9x");
  const Args cmd{ra.string(), "-f", "-L", core.string(), rom.string()};
  EXPECT_EQ(r["cmd"].get<Args>(), cmd);
  const auto run = EmulatorEnv::fake_run(ra);
  EXPECT_EQ(run.cwd, ra.parent_path().string());
  // cmd begins with the program itself, while the recorded arguments do not, so the comparison
  // starts one element later.
  EXPECT_EQ(run.args, Args(cmd.begin() + 1, cmd.end()));
}

// The whole file is compared, which fixes several rules at once: an existing key is changed in its
// place, an unrelated one is kept, missing keys are added at the end, and the line ends become
// CRLF. The account is written with its token, and the password does not appear.
TEST_F(Launch, RetroArchGetsTheOverlayFriendlySettingsAndTheAchievementsAccount) {
  const auto ra = env.fake_emulator(env.root() / "RetroArch" / "retroarch");
  env.touch(env.root() / "RetroArch" / "cores" / "snes9x_libretro.so");
  env.configure(Json{{"emulator_paths", {{"retroarch", ra.string()}}},
                     {"retroachievements",
                      {{"enabled", true}, {"username", "ann"}, {"token", "tok"},
                       {"password", "secret"}, {"hardcore", true}}}});
  fs::create_directories(env.retroarch_cfg().parent_path());
  std::ofstream(env.retroarch_cfg()) << "pause_nonactive = \"true\"\nvideo_driver = \"gl\"\n";
  add_game("snes", rom);

  ASSERT_EQ(launch_json("g1")["ok"], true);
  EmulatorEnv::fake_run(ra);
  EXPECT_EQ(testing::read_file(env.retroarch_cfg()),
            "pause_nonactive = \"false\"\r\nvideo_driver = \"gl\"\r\n"
            "cheevos_enable = \"true\"\r\ncheevos_username = \"ann\"\r\n"
            "cheevos_hardcore_mode_enable = \"true\"\r\ncheevos_token = \"tok\"\r\n"
            "audio_mute_unfocused = \"false\"\r\nvideo_windowed_fullscreen = \"true\"\r\n");
}

// The cores folder exists but is empty. The launch still counts as a success, with -L left out and
// the reason given in why, so ok alone does not mean that a core was loaded.
TEST_F(Launch, ACoreMissingStillStartsRetroArchWithTheRom) {
  const auto ra = env.fake_emulator(env.root() / "RetroArch" / "retroarch");
  fs::create_directories(env.root() / "RetroArch" / "cores");
  env.configure(Json{{"emulator_paths", {{"retroarch", ra.string()}}}});
  add_game("snes", rom);

  const Json r = launch_json("g1");
  EXPECT_EQ(r["ok"], true);
  EXPECT_EQ(r["why"], "core 'snes9x_libretro.so' not found in cores dir");
  EXPECT_EQ(EmulatorEnv::fake_run(ra).args, (Args{"-f", rom.string()}));
}

// The gba override shows that arguments are split at runs of spaces: "-x  -y" gives two arguments
// and no empty one between them. The space in the program name "my emu" must not split the path.
TEST_F(Launch, StandaloneEmulatorsGetTheirOwnCommandLines) {
  const auto dolphin = env.fake_emulator(env.root() / "Dolphin" / "dolphin-emu");
  const auto flycast = env.fake_emulator(env.root() / "Flycast" / "flycast");
  const auto pcsx2 = env.fake_emulator(env.root() / "PCSX2" / "pcsx2-qt");
  const auto mine = env.fake_emulator(env.root() / "Mine" / "my emu");
  env.configure(Json{{"emulator_paths",
                      {{"dolphin", dolphin.string()}, {"flycast_dojo", flycast.string()},
                       {"pcsx2", pcsx2.string()}}},
                     {"system_overrides", {{"gba", {{"emulator", mine.string()}, {"args", "-x  -y"}}}}}});
  struct Case {
    std::string system;
    fs::path exe;
    Args args;
  } cases[] = {
      {"gamecube", dolphin, {"-b", "-e", rom.string()}},
      {"dreamcast", flycast, {"-config", "window:fullscreen=yes", rom.string()}},
      {"ps2", pcsx2, {rom.string()}},
      {"gba", mine, {"-x", "-y", rom.string()}},
  };
  for (const auto& c : cases) {
    // Any earlier record is removed first, so fake_run can report nothing but the launch of this
    // turn.
    fs::remove(c.exe.string() + ".log");
    add_game(c.system, rom);
    const Json r = launch_json("g1");
    ASSERT_EQ(r["ok"], true) << c.system << " " << r.dump();
    const auto run = EmulatorEnv::fake_run(c.exe);
    EXPECT_EQ(run.args, c.args) << c.system;
    EXPECT_EQ(run.cwd, c.exe.parent_path().string()) << c.system;
  }
}

// No emulator is configured in any of these steps, so the different messages also show the order
// of the checks: a missing ROM is reported before a missing emulator.
TEST_F(Launch, FailuresSayWhatIsWrongAndStartNothing) {
  add_game("gamecube", rom);
  Json r = launch_json("g1");
  EXPECT_EQ(util::dumps_api(r),
            R"({"ok": false, "error": "GameCube/Wii need Dolphin \u2014 installing", "plan": {"ok": false, "cmd": [], "emulator": "dolphin", "why": "GameCube/Wii need Dolphin \u2014 installing", "need_dolphin": true}})");

  EXPECT_EQ(util::dumps_api(launch_json("nope")), R"({"ok": false, "error": "game not found"})");

  add_game("snes", env.root() / "roms" / "gone.sfc");
  EXPECT_EQ(launch_json("g1")["error"], "ROM missing: " + (env.root() / "roms" / "gone.sfc").string());

  add_game("snes", rom);
  EXPECT_EQ(launch_json("g1")["error"], "no suitable emulator detected \u2014 add one in Settings");
}

// The override is taken without checking that its program exists, so the failure appears when it
// is started and carries the system's text. The answer still holds the command that was tried,
// here without extra arguments because the override has none.
TEST_F(Launch, AnOverrideNamingAMissingProgramReportsTheSystemsError) {
  const auto gone = env.root() / "gone" / "emu";
  env.configure(Json{{"system_overrides", {{"snes", {{"emulator", gone.string()}}}}}});
  add_game("snes", rom);
  const Json r = launch_json("g1");
  EXPECT_EQ(r["ok"], false);
  EXPECT_EQ(r["error"], "No such file or directory");
  EXPECT_EQ(r["cmd"].get<Args>(), (Args{gone.string(), rom.string()}));
}

// A game with the launcher "exe" is itself the program, so the command has one element and no ROM
// is added. No emulator is configured, which shows that none is needed.
TEST_F(Launch, UserProgramsStartAloneInTheirFolder) {
  const auto tool = env.fake_emulator(env.root() / "Tools" / "tool");
  env.library(Json::array({Json{{"id", "other-1"}, {"system", "other"}, {"title", "Tool"},
                                {"rom_name", "Tool"}, {"file", tool.string()},
                                {"launcher", "exe"}, {"size", 0}, {"boxart", nullptr}}}));
  const Json r = launch_json("other-1");
  ASSERT_EQ(r["ok"], true);
  EXPECT_EQ(r["why"], "launched app");
  EXPECT_EQ(r["emulator"], "exe");
  EXPECT_EQ(r["cmd"].get<Args>(), Args{tool.string()});
  const auto run = EmulatorEnv::fake_run(tool);
  EXPECT_TRUE(run.args.empty());
  EXPECT_EQ(run.cwd, tool.parent_path().string());

  // With the program gone, the message speaks of an executable and not of a ROM.
  fs::remove(tool);
  EXPECT_EQ(launch_json("other-1")["error"], "executable missing: " + tool.string());
}

TEST_F(Launch, SteamGamesGoToTheDesktopsHandler) {
  const auto opener = env.fake_emulator(env.bin() / "xdg-open");
  env.library(Json::array({Json{{"id", "steam-620"}, {"system", "steam"}, {"title", "Portal 2"},
                                {"rom_name", "Portal 2"}, {"file", ""}, {"appid", "620"},
                                {"launcher", "steam"}, {"size", 0}, {"boxart", nullptr}}}));
  const Json r = launch_json("steam-620");
  EXPECT_EQ(util::dumps_api(r),
            R"({"ok": true, "why": "via Steam", "emulator": "steam", "cmd": ["steam://rungameid/620"]})");
  EXPECT_EQ(EmulatorEnv::fake_run(opener).args, Args{"steam://rungameid/620"});

  // an opener that refuses
  env.touch(env.bin() / "xdg-open");
  // Writing to an existing file replaces its content but keeps its permissions, so the script can
  // still be run. Its exit code 3 has to reach the error text, which means that the launch waits
  // for the opener to end.
  std::ofstream(env.bin() / "xdg-open") << "#!/bin/sh\nexit 3\n";
  EXPECT_EQ(launch_json("steam-620")["error"], "could not launch Steam: xdg-open failed with exit code 3");
}

// The failing hook is added first, so the second one being called shows that an exception stops
// neither the remaining hooks nor the launch.
TEST_F(Launch, FeaturesJoinThroughHooksThatSeeTheGameAndAFailingOneDoesNotStopIt) {
  const auto ra = env.fake_emulator(env.root() / "RetroArch" / "retroarch");
  env.touch(env.root() / "RetroArch" / "cores" / "snes9x_libretro.so");
  env.configure(Json{{"emulator_paths", {{"retroarch", ra.string()}}}});
  add_game("snes", rom);
  std::vector<std::string> seen;
  launch_hooks::add_before_launch("broken", [](const launch_hooks::Launch&) {
    throw std::runtime_error("no pad");
  });
  // The lambda holds a reference to seen, so the hook must be removed before this test returns.
  launch_hooks::add_before_launch("seen", [&](const launch_hooks::Launch& l) {
    seen.push_back(l.game_id + " " + l.system + " " + l.emulator + " " +
                   l.game["title"].get<std::string>());
  });
  ::testing::internal::CaptureStderr();
  const Json r = launch_json("g1");
  const std::string log = ::testing::internal::GetCapturedStderr();
  // Hooks are registered outside the fixture and would stay for later tests. Both are removed
  // before the checks, so a failing check cannot leave them behind.
  launch_hooks::remove("broken");
  launch_hooks::remove("seen");

  EXPECT_EQ(r["ok"], true) << r.dump();
  EmulatorEnv::fake_run(ra);
  // One entry in the list means that the hook ran exactly once, and its text shows that the
  // system, the emulator and the game's own entry were already filled in.
  EXPECT_EQ(seen, (std::vector<std::string>{"g1 snes retroarch Some Game"}));
  // The exception is not lost: the log names the hook, the game and the message.
  EXPECT_NE(log.find("broken before the launch of g1 failed: no pad"), std::string::npos) << log;
}

}  // namespace
}  // namespace lumetra::emulators
