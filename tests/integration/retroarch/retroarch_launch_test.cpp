// Debian's RetroArch with the Nestopia core, really started from the launch route on a
// headless desktop, watched until it is stopped.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>

#include <nlohmann/json.hpp>

#include "lumetra/config/config.hpp"
#include "lumetra/ingame/ingame.hpp"
#include "platform/exe_search.hpp"
#include "platform/process.hpp"
#include "platform/profile.hpp"
#include "support/desktop_session.hpp"
#include "support/emulator_env.hpp"
#include "support/scoped_env.hpp"
#include "support/server_fixture.hpp"
#include "nes_rom.hpp"
#include "util/json_text.hpp"

namespace lumetra {
namespace {

namespace fs = std::filesystem;
using testing::EmulatorEnv;
using testing::eventually;

// Runs RetroArch with no saved graphics or controls, once with a desktop session and once without
// any display. Both tests write the looping cartridge into a folder, scan it and launch the game
// by the id from the scan. The first follows the game from the reply through the in-game state to
// the play statistics saved after it ends; the second checks how an immediate exit is reported.
// Since the end of a game is noticed in the background, those results are polled for rather than
// read once.
class RealRetroArch : public testing::ServerFixture {
 protected:
  EmulatorEnv env;

  void SetUp() override {
    ::setenv("LUMETRA_SYSTEM_CORE_DIR", "", 1);  // the distribution's own core folder
    ::setenv("LUMETRA_RETROARCH_SKELETON", "", 1);  // and its own configuration skeleton
    // Comes after the variables are set, so whatever reads them during the server's start sees the
    // new values.
    ServerFixture::SetUp();
  }

  // Only "POST" sends the body; any other method is made as a GET and the body is ignored. A reply
  // that is not JSON comes back as null beside its status.
  std::pair<int, Json> call(const std::string& method, const std::string& path,
                            const Json& body = Json::object()) {
    const auto reply = method == "POST" ? client().post(path, util::dumps_api(body))
                                        : client().get(path);
    auto parsed = util::parse(reply.body);
    return {reply.status, parsed ? *parsed : Json()};
  }
};

TEST_F(RealRetroArch, ANesRomInAScannedFolderRunsFullScreenUntilStopped) {
  const auto profile = platform::linux_profile(platform::process_env);
  const fs::path core = fs::path(profile.system_core_dirs.front()) / "nestopia_libretro.so";
  if (!platform::find_on_path("retroarch") || !platform::file_exists(core))
    GTEST_SKIP() << "retroarch and libretro-nestopia are not installed";
  testing::DesktopSession desktop;
  if (!desktop.failure().empty()) GTEST_SKIP() << desktop.failure();

  const auto rom = env.root() / "roms" / "NES" / "Loop Test (World).nes";
  fs::create_directories(rom.parent_path());
  std::ofstream(rom, std::ios::binary) << testing::looping_nes_rom();

  const auto [scan_status, index] = call("POST", "/api/scan", Json{{"folders", Json::array({(env.root() / "roms").string()})}});
  ASSERT_EQ(scan_status, 200);
  ASSERT_EQ(index["games"].size(), 1u) << index.dump();
  const auto game_id = index["games"][0]["id"].get<std::string>();
  const auto retroarch = platform::find_on_path("retroarch")->string();
  // The test sets no emulator path itself, so this one was found and saved by the program.
  EXPECT_EQ(config::load()["emulator_paths"]["retroarch"], retroarch);

  const auto [status, result] = call("POST", "/api/launch", Json{{"game_id", game_id}});
  ASSERT_EQ(status, 200);
  ASSERT_EQ(result["ok"], true) << result.dump();
  // With no saved settings the command holds just full screen, the core and the game. The extra
  // parentheses are needed because commas inside braces would otherwise split the macro's
  // arguments.
  EXPECT_EQ(result["cmd"], (Json{retroarch, "-f", "-L", core.string(), rom.string()}));
  EXPECT_EQ(result["why"], "RetroArch + nestopia");
  // The title shown is the file name without its extension and the region tag: "Loop Test
  // (World).nes" becomes "Loop Test".
  EXPECT_EQ(call("GET", "/api/ingame").second,
            (Json{{"in_game", true}, {"title", "Loop Test"}}));

  const auto process = platform::find_child(result["pid"].get<int>());
  ASSERT_TRUE(process);
  // a wrong core or a broken setup ends RetroArch within moments; a running game stays
  EXPECT_FALSE(process->wait_for(std::chrono::seconds(4)))
      << "RetroArch ended with code " << process->exit_code().value_or(-1);
  // Read while RetroArch is still running, so these values are not ones it saved on its way out.
  const auto cfg = testing::read_file(env.retroarch_cfg());
  EXPECT_NE(cfg.find("pause_nonactive = \"false\""), std::string::npos);
  EXPECT_NE(cfg.find("video_windowed_fullscreen = \"true\""), std::string::npos);
  // the user had no RetroArch configuration: it starts from the distribution's, so RetroArch
  // still finds its cores and their information files
  EXPECT_NE(cfg.find("libretro_directory = \"" + profile.system_core_dirs.front() + "/\""), std::string::npos) << cfg;
  EXPECT_NE(cfg.find("libretro_info_path = \"/usr/share/libretro/info/\""), std::string::npos) << cfg;

  process->terminate();
  if (!process->wait_for(std::chrono::seconds(10))) process->kill();
  EXPECT_TRUE(eventually([&] { return !ingame::ingame_state().in_game; }));
  // The game ran for at least the four seconds waited above; asking for three leaves room for
  // rounding. The key is checked first because it appears only once the session has been recorded.
  EXPECT_TRUE(eventually([&] {
    const Json cfg = config::load();
    return cfg["playtime"].contains(game_id) && cfg["playtime"][game_id].get<int>() >= 3;
  }));
  // Loaded again after the wait, so that it includes what was saved when the game ended.
  const Json stats = config::load();
  EXPECT_EQ(stats["play_count"][game_id], 1);
  EXPECT_TRUE(stats["last_played"].contains(game_id));
}

// Without a display RetroArch ends at once; the answer says why in plain words, and the log
// keeps RetroArch's own last line.
TEST_F(RealRetroArch, WithoutADisplayTheAnswerSaysRetroArchNeedsOne) {
  const auto profile = platform::linux_profile(platform::process_env);
  const fs::path core = fs::path(profile.system_core_dirs.front()) / "nestopia_libretro.so";
  if (!platform::find_on_path("retroarch") || !platform::file_exists(core))
    GTEST_SKIP() << "retroarch and libretro-nestopia are not installed";
  testing::ScopedEnv no_display;
  // A child process inherits this environment, so RetroArch finds neither an X11 nor a Wayland
  // display.
  no_display.unset("DISPLAY");
  no_display.unset("WAYLAND_DISPLAY");

  const auto rom = env.root() / "roms" / "NES" / "Loop Test (World).nes";
  fs::create_directories(rom.parent_path());
  std::ofstream(rom, std::ios::binary) << testing::looping_nes_rom();
  const auto [scan_status, index] = call("POST", "/api/scan", Json{{"folders", Json::array({(env.root() / "roms").string()})}});
  ASSERT_EQ(scan_status, 200);
  ASSERT_EQ(index["games"].size(), 1u) << index.dump();

  const auto [status, result] = call("POST", "/api/launch", Json{{"game_id", index["games"][0]["id"]}});
  // The request itself succeeds even though the emulator ended; the failure is told in the body.
  ASSERT_EQ(status, 200);
  EXPECT_EQ(result["closed_at_once"], true) << result.dump();
  const std::string plain =
      "RetroArch needs a display to show the game, and none is available here (start Lumetra on the desktop)";
  EXPECT_EQ(result["reason"], plain) << result.dump();
  // The plain sentence is given under both keys, so a reader of either one gets the same text.
  EXPECT_EQ(result["error"], plain);
  EXPECT_FALSE(result["stderr"].empty()) << "RetroArch's own words stay in the answer";
  // A launch that closed at once must not leave the program believing that a game is running.
  EXPECT_EQ(call("GET", "/api/ingame").second["in_game"], false);
}

}  // namespace
}  // namespace lumetra
