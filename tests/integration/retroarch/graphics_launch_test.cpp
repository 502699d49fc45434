// Debian's RetroArch started from the launch route with a console's saved graphics and bindings:
// the fragment and the shader on its command line, the keys in its configuration, and the game
// still running.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>

#include <nlohmann/json.hpp>

#include "nes_rom.hpp"
#include "lumetra/server/startup_tasks.hpp"
#include "platform/exe_search.hpp"
#include "platform/process.hpp"
#include "platform/profile.hpp"
#include "support/desktop_session.hpp"
#include "support/emulator_env.hpp"
#include "support/server_fixture.hpp"
#include "util/json_text.hpp"

namespace lumetra {
namespace {

namespace fs = std::filesystem;
using testing::EmulatorEnv;
using testing::read_file;

// Follows one game from a scanned folder to a running RetroArch through the HTTP routes, and
// checks the settings at every stage they pass. The scan comes first because it yields the game
// id, and controls and graphics are saved before the launch so that the launch can pick them up.
// The same expected command is compared with the reply and with the live process, after which
// RetroArch's log and the written files are read. The test is skipped where RetroArch, the core or
// a desktop session is not available.
class RetroArchWithSettings : public testing::ServerFixture {
 protected:
  EmulatorEnv env;

  void SetUp() override {
    ::setenv("LUMETRA_SYSTEM_CORE_DIR", "", 1);  // the distribution's own core folder
    ServerFixture::SetUp();
    server::add_feature_hooks();  // as the program's start adds them
  }

  // Returns the status next to the parsed body; a body that is not JSON becomes null, so a test
  // can still report the status first.
  std::pair<int, Json> post(const std::string& path, const Json& body) {
    const auto reply = client().post(path, util::dumps_api(body));
    auto parsed = util::parse(reply.body);
    return {reply.status, parsed ? *parsed : Json()};
  }
};

// The command line of a running process, argument by argument.
std::vector<std::string> command_line(int pid) {
  const auto text = read_file("/proc/" + std::to_string(pid) + "/cmdline");
  std::vector<std::string> args;
  std::size_t start = 0;
  // The kernel ends each argument with a NUL, so "-L\0a b.nes\0" gives "-L" and "a b.nes". Spaces
  // inside an argument, as in the game's file name, do not split it.
  for (std::size_t i = 0; i < text.size(); ++i)
    if (text[i] == '\0') {
      args.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  return args;
}

TEST_F(RetroArchWithSettings, StartsWithTheFragmentTheShaderAndTheBoundKeysAndKeepsRunning) {
  const auto profile = platform::linux_profile(platform::process_env);
  // The same path is expected after "-L" in the launch command further down.
  const fs::path core = fs::path(profile.system_core_dirs.front()) / "nestopia_libretro.so";
  if (!platform::find_on_path("retroarch") || !platform::file_exists(core))
    GTEST_SKIP() << "retroarch and libretro-nestopia are not installed";
  testing::DesktopSession desktop;
  if (!desktop.failure().empty()) GTEST_SKIP() << desktop.failure();

  // RetroArch's own user folder, with a log file to read what it did with the arguments, and a
  // shader preset where RetroArch's online updater puts them
  const auto logs = env.root() / "ra-logs";
  fs::create_directories(logs);
  fs::create_directories(env.retroarch_cfg().parent_path());
  {
    // With the timestamp off, the log has the fixed name retroarch.log, which is read by that name
    // after the launch.
    std::ofstream(env.retroarch_cfg(), std::ios::binary)
        << "log_verbosity = \"true\"\nlog_to_file = \"true\"\nlog_to_file_timestamp = \"false\"\nlog_dir = \""
        << logs.string() << "\"\n";
  }
  const auto shaders = env.root() / "xdg" / "retroarch" / "shaders" / "shaders_slang" / "crt";
  fs::create_directories(shaders);
  std::ofstream(shaders / "crt-geom.slangp") << "shaders = 1\nshader0 = stock.slang\n";

  const auto rom = env.root() / "roms" / "NES" / "Loop Test (World).nes";
  fs::create_directories(rom.parent_path());
  std::ofstream(rom, std::ios::binary) << testing::looping_nes_rom();
  const auto [scan_status, index] = post("/api/scan", Json{{"folders", Json::array({(env.root() / "roms").string()})}});
  ASSERT_EQ(scan_status, 200);
  // Exactly one game must be found, as its id is taken from the first entry.
  ASSERT_EQ(index["games"].size(), 1u) << index.dump();
  const auto game_id = index["games"][0]["id"].get<std::string>();

  const auto [controls_status, controls] =
      post("/api/controls", Json{{"keyboard", {{"a", "k"}}}, {"gamepad", {{"b", 7}}}});
  ASSERT_EQ(controls_status, 200);
  EXPECT_EQ(controls["applied"]["retroarch"], "written");
  const auto [graphics_status, graphics] =
      post("/api/graphics", Json{{"console", "nes"}, {"settings", {{"shader", "crt/crt-geom.slangp"}, {"aspect", "4:3"}}}});
  ASSERT_EQ(graphics_status, 200) << graphics.dump();
  // A warning here would mean that the settings were saved with a reservation, so the checks on
  // the command below would be misleading.
  EXPECT_FALSE(graphics.contains("warning")) << graphics.dump();

  const auto [status, result] = post("/api/launch", Json{{"game_id", game_id}});
  ASSERT_EQ(status, 200);
  ASSERT_EQ(result["ok"], true) << result.dump();
  const auto fragment = data_dir() / "graphics" / "ra_nes.cfg";
  const auto shader = shaders / "crt-geom.slangp";
  const auto retroarch = platform::find_on_path("retroarch")->string();
  // The fragment and the shader are separate arguments, and the game's file comes last.
  const Json expected{retroarch, "-f", "-L", core.string(), "--appendconfig=" + fragment.string(),
                      "--set-shader=" + shader.string(), rom.string()};
  EXPECT_EQ(result["cmd"], expected);

  const auto process = platform::find_child(result["pid"].get<int>());
  ASSERT_TRUE(process);
  // The reply only states what was meant to run; /proc shows what the process really received.
  EXPECT_EQ(Json(command_line(result["pid"].get<int>())), expected);
  // a bad argument ends RetroArch at once; a running game stays
  EXPECT_FALSE(process->wait_for(std::chrono::seconds(4)))
      << "RetroArch ended with code " << process->exit_code().value_or(-1);

  // Read after the four-second wait, so RetroArch has had time to write its opening lines.
  const auto log = read_file(logs / "retroarch.log");
  EXPECT_NE(log.find("Appending config: \"" + fragment.string() + "\""), std::string::npos) << log;
  const auto frag = read_file(fragment);
  // The aspect "4:3" becomes index 0 with the automatic ratio turned off. The CRLF endings are
  // part of the match.
  EXPECT_NE(frag.find("video_aspect_ratio_auto = \"false\"\r\naspect_ratio_index = \"0\"\r\n"), std::string::npos);
  EXPECT_NE(frag.find("video_shader_enable = \"true\"\r\n"), std::string::npos);
  const auto cfg = read_file(env.retroarch_cfg());
  EXPECT_NE(cfg.find("input_player1_a = \"k\"\r\n"), std::string::npos) << cfg;
  // Gamepad button 7 is written as an axis, and the plain button is set to "nul", RetroArch's word
  // for unbound, so that only the axis triggers the action.
  EXPECT_NE(cfg.find("input_player1_b_axis = \"+5\"\r\n"), std::string::npos);
  EXPECT_NE(cfg.find("input_player1_b_btn = \"nul\"\r\n"), std::string::npos);
  EXPECT_NE(cfg.find("video_windowed_fullscreen = \"true\"\r\n"), std::string::npos);
  EXPECT_NE(cfg.find("video_black_frame_insertion = \"0\"\r\n"), std::string::npos);

  process->terminate();
  // RetroArch gets ten seconds to end by itself before it is killed, so it does not outlive the
  // test.
  if (!process->wait_for(std::chrono::seconds(10))) process->kill();
}

}  // namespace
}  // namespace lumetra
