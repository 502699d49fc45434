// The controls and graphics routes over loopback: the exact answers, what reaches the
// emulators' files, and the refusals of bad input.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "lumetra/config/config.hpp"
#include "lumetra/controllers/controllers.hpp"
#include "support/emulator_env.hpp"
#include "support/server_fixture.hpp"
#include "util/json_text.hpp"

namespace lumetra {
namespace {

namespace fs = std::filesystem;
using testing::EmulatorEnv;
using testing::read_file;

// Gives the server a fake RetroArch program and no other emulator, which is why the tests expect
// "not installed" for Dolphin and Flycast unless they add one. Results are checked in three
// places: the reply, the stored configuration and the emulator's own file.
class ControlsRoutes : public testing::ServerFixture {
 protected:
  EmulatorEnv env;
  fs::path retroarch;

  void SetUp() override {
    ServerFixture::SetUp();
    retroarch = env.fake_emulator(env.bin() / "retroarch");
    // The path has to be in the configuration, since that is how the server finds the fake
    // program.
    config::update(Json{{"emulator_paths", {{"retroarch", retroarch.string()}}}});
  }

  // Returns the status without checking it, so tests of refusals can use it as well; a body that
  // does not parse becomes a null value.
  std::pair<int, Json> call(const std::string& method, const std::string& path, const std::string& body = "{}") {
    const auto reply = method == "POST" ? client().post(path, body) : client().get(path);
    auto parsed = util::parse(reply.body);
    return {reply.status, parsed ? *parsed : Json()};
  }
  std::pair<int, Json> post(const std::string& path, const Json& body) {
    return call("POST", path, util::dumps_api(body));
  }
};

TEST_F(ControlsRoutes, GetAnswersTheTablesTheDefaultLayoutAndTheLists) {
  const auto [status, answer] = call("GET", "/api/controls");
  ASSERT_EQ(status, 200);
  std::vector<std::string> keys;
  // Collected by iteration, so the order of the keys in the answer is checked along with their
  // names.
  for (auto it = answer.begin(); it != answer.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"buttons", "controls", "menu_actions", "ra_menu_actions", "categories",
                                            "consoles", "vigembus", "feeder_enabled", "feeder"}));
  EXPECT_EQ(answer["buttons"].size(), 24u);
  EXPECT_EQ(answer["buttons"][4], (Json{"a", "A", "face", "button"}));
  EXPECT_EQ(answer["controls"]["keyboard"],
            (Json{{"up", "up"}, {"down", "down"}, {"left", "left"}, {"right", "right"}, {"a", "x"}, {"b", "z"},
                  {"x", "s"}, {"y", "a"}, {"l", "q"}, {"r", "w"}, {"l2", "e"}, {"r2", "t"}, {"l3", "1"},
                  {"r3", "3"}, {"select", "rshift"}, {"start", "enter"}}));
  // An axis is text because its direction matters and the number 0 could not carry a minus sign; a
  // button such as l2 is a plain number.
  EXPECT_EQ(answer["controls"]["gamepad"]["lstick_left"], "-0");
  EXPECT_EQ(answer["controls"]["gamepad"]["l2"], 6);
  EXPECT_EQ(answer["controls"]["menu"],
            (Json{{"confirm", 0}, {"back", 1}, {"details", 2}, {"settings", 3}, {"prev_page", 4}, {"next_page", 5},
                  {"menu", 9}, {"up", 12}, {"down", 13}, {"left", 14}, {"right", 15}}));
  EXPECT_EQ(answer["controls"]["ra_menu"], (Json{{"hold", 8}, {"press", 9}}));
  EXPECT_EQ(answer["menu_actions"][0], (Json{"confirm", "Confirm / Select"}));
  EXPECT_EQ(answer["categories"][0]["installed"], true);
  EXPECT_EQ(answer["feeder_enabled"], true);
  // Enabled is the setting and running is the state: the feeder may be allowed and still idle.
  EXPECT_EQ(answer["feeder"], (Json{{"running", false}, {"virtual", 0}, {"controllers", Json::array()}, {"error", ""}}));
}

TEST_F(ControlsRoutes, PostSavesMergesAndWritesRetroArchWithTheHotKey) {
  // The file written next has Windows line ends, a comment, a foreign setting and no line end
  // after its last line; all of that has to survive the update.
  fs::create_directories(env.retroarch_cfg().parent_path());
  { std::ofstream(env.retroarch_cfg(), std::ios::binary) << "# keep\r\ninput_player1_a_axis = \"+0\"\r\nvideo_driver = \"gl\""; }
  // Mixes a valid key, a button name that does not exist and an override for one console, to show
  // that the unknown name is dropped without refusing the rest.
  const auto [status, answer] = post("/api/controls", Json{{"keyboard", {{"a", "k"}, {"unknown", "q"}}},
                                                           {"gamepad", {{"a", 7}}},
                                                           {"per_system", {{"snes", {{"gamepad", {{"b", 3}}}}}}}});
  ASSERT_EQ(status, 200) << answer.dump();
  EXPECT_EQ(answer["ok"], true);
  EXPECT_EQ(answer["applied"], (Json{{"retroarch", "written"}, {"dolphin", "not installed"}, {"flycast_dojo", "not installed"}}));
  EXPECT_EQ(answer["controls"]["keyboard"]["a"], "k");
  EXPECT_FALSE(answer["controls"]["keyboard"].contains("unknown"));
  // The override gets an empty keyboard map, though the request named only its gamepad.
  EXPECT_EQ(answer["controls"]["per_system"]["snes"], (Json{{"keyboard", Json::object()}, {"gamepad", {{"b", 3}}}}));
  EXPECT_EQ(config::load()["controls"], answer["controls"]);
  const auto cfg = read_file(env.retroarch_cfg());
  // Searching backwards from position 0 tests for a prefix. Gamepad input 7 is written as axis +5,
  // so the old "+0" changes in place, and the unfinished last line gets its line end before new
  // ones follow.
  EXPECT_EQ(cfg.rfind("# keep\r\ninput_player1_a_axis = \"+5\"\r\nvideo_driver = \"gl\"\r\n", 0), 0u) << cfg;
  EXPECT_NE(cfg.find("input_player1_a = \"k\"\r\n"), std::string::npos);
  // As the binding went to an axis, the button entry is cleared with "nul", or an old button could
  // stay bound too.
  EXPECT_NE(cfg.find("input_player1_a_btn = \"nul\"\r\n"), std::string::npos);
  // The default hold 8 and press 9 come out as 4 and 6, because the file numbers buttons
  // differently from the layout.
  EXPECT_NE(cfg.find("input_enable_hotkey_btn = \"4\"\r\ninput_enable_hotkey_axis = \"nul\"\r\n"
                     "input_menu_toggle_btn = \"6\"\r\n"),
            std::string::npos);

  // apply false stores without writing; the stored layout is then written by /api/controls/apply
  const auto [s2, quiet] = post("/api/controls", Json{{"keyboard", {{"b", "m"}}}, {"apply", false}});
  ASSERT_EQ(s2, 200);
  EXPECT_EQ(quiet["applied"], Json::object());
  // The file still exists from the first save but must not have the new key yet.
  EXPECT_EQ(read_file(env.retroarch_cfg()).find("input_player1_b = \"m\""), std::string::npos);
  const auto [s3, applied] = call("POST", "/api/controls/apply");
  ASSERT_EQ(s3, 200);
  EXPECT_EQ(applied, (Json{{"ok", true}, {"applied", {{"retroarch", "written"}, {"dolphin", "not installed"},
                                                      {"flycast_dojo", "not installed"}}}}));
  // Apply sends no bindings, so "m" can only come from the stored layout.
  EXPECT_NE(read_file(env.retroarch_cfg()).find("input_player1_b = \"m\""), std::string::npos);
}

// Reset covers the general keyboard and gamepad. The nes override "j" and the menu's confirm 3 are
// set beforehand so that they can be seen to stay.
TEST_F(ControlsRoutes, ResetBringsBackTheDefaultsAndKeepsOverrides) {
  post("/api/controls", Json{{"keyboard", {{"a", "k"}}}, {"per_system", {{"nes", {{"keyboard", {{"a", "j"}}}}}}},
                             {"menu", {{"confirm", 3}}}});
  const auto [status, answer] = call("POST", "/api/controls/reset");
  ASSERT_EQ(status, 200);
  EXPECT_EQ(answer["ok"], true);
  EXPECT_EQ(answer["controls"]["keyboard"], controllers::DEFAULT_KEYBOARD());
  EXPECT_EQ(answer["controls"]["gamepad"], controllers::DEFAULT_GAMEPAD());
  EXPECT_EQ(answer["controls"]["per_system"]["nes"]["keyboard"]["a"], "j");
  EXPECT_EQ(answer["controls"]["menu"]["confirm"], 3);
  EXPECT_EQ(answer["applied"]["retroarch"], "written");
  // The default reaches the emulator's file as well: a goes from "k" back to "x".
  EXPECT_NE(read_file(env.retroarch_cfg()).find("input_player1_a = \"x\""), std::string::npos);
}

TEST_F(ControlsRoutes, BadBindingsAreRefusedAndNothingIsStoredOrWritten) {
  // One fault per body. The third key holds a quote and a line break, which would end the value
  // and begin another setting if written out as it stands; the message repeats it in escaped form.
  const struct {
    std::string body;
    std::string error;
  } cases[] = {
      {R"([1, 2])", "the body must be a JSON object"},
      {R"({"keyboard": ["x"]})", "keyboard must be a map"},
      {R"({"keyboard": {"a": "x\"\ninput_menu_toggle = \"y"}})", "unknown key for a: \"x\\\"\\ninput_menu_toggle = \\\"y\""},
      {R"({"keyboard": {"a": "f99"}})", "unknown key for a: \"f99\""},
      {R"({"gamepad": {"a": {"x": 1}}})", "unknown gamepad input for a: {\"x\":1}"},
      {R"({"per_system": {"atari9000": {"gamepad": {"a": 1}}}})", "unknown console: atari9000"},
  };
  for (const auto& c : cases) {
    const auto [status, answer] = call("POST", "/api/controls", c.body);
    EXPECT_EQ(status, 400) << c.body;
    EXPECT_EQ(answer, (Json{{"ok", false}, {"error", c.error}})) << c.body;
  }
  // Checked after all cases, so one partly stored layout among them would show up here.
  EXPECT_EQ(config::load()["controls"], Json::object());
  EXPECT_FALSE(fs::exists(env.retroarch_cfg()));
}

TEST_F(ControlsRoutes, AReadOnlyRetroArchFileIsReportedAndLeftAsItWas) {
  fs::create_directories(env.retroarch_cfg().parent_path());
  const std::string before = "video_driver = \"gl\"\n";
  { std::ofstream(env.retroarch_cfg(), std::ios::binary) << before; }
  // Leaves the owner the right to read, so the old content can be loaded but not replaced.
  fs::permissions(env.retroarch_cfg(), fs::perms::owner_read);
  const auto [status, answer] = call("POST", "/api/controls/apply");
  ASSERT_EQ(status, 200);
  // The failure is reported for the one emulator while the request as a whole still answers 200.
  EXPECT_EQ(answer["applied"]["retroarch"], "error: " + env.retroarch_cfg().string() + " is read-only");
  EXPECT_EQ(read_file(env.retroarch_cfg()), before);
}

TEST_F(ControlsRoutes, GraphicsRoutesSaveCleanedSettingsAndRefuseBadOnes) {
  const auto [status, now] = call("GET", "/api/graphics");
  ASSERT_EQ(status, 200);
  std::vector<std::string> keys;
  for (auto it = now.begin(); it != now.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"consoles", "shaders", "aspects", "ra_refresh", "dolphin_res", "dolphin_aa",
                                            "dolphin_aniso", "flycast_res"}));
  EXPECT_EQ(now["consoles"][0]["settings"]["aspect"], "core");

  // x is no known setting: it is left out of the stored settings, not refused.
  const auto [s1, saved] = post("/api/graphics", Json{{"console", "nes"}, {"settings", {{"integer", true}, {"x", 1}}}});
  ASSERT_EQ(s1, 200);
  EXPECT_EQ(saved["ok"], true);
  EXPECT_EQ(saved["settings"]["integer"], true);
  EXPECT_FALSE(saved["settings"].contains("x"));
  // The settings go to a file for this console in the data folder, not to the main RetroArch
  // configuration.
  EXPECT_NE(read_file(data_dir() / "graphics" / "ra_nes.cfg").find("video_scale_integer = \"true\""), std::string::npos);

  const struct {
    Json body;
    std::string error;
  } cases[] = {
      {Json{{"settings", {{"aspect", "4:3"}}}}, "console required"},
      {Json{{"console", ""}}, "console required"},
      {Json{{"console", "atari9000"}}, "unknown console: atari9000"},
      {Json{{"console", "nes"}, {"settings", {{"aspect", "5:4"}}}}, "aspect out of range: \"5:4\" (one of core, 4:3, 16:9)"},
      {Json{{"console", "nes"}, {"settings", "fast"}}, "settings must be a map"},
  };
  for (const auto& c : cases) {
    const auto [s, answer] = post("/api/graphics", c.body);
    EXPECT_EQ(s, 400) << c.body.dump();
    // Refusals here have the error alone, without the ok field that the controls route adds.
    EXPECT_EQ(answer, (Json{{"error", c.error}})) << c.body.dump();
  }
  EXPECT_FALSE(config::load()["graphics"].contains("atari9000"));
}

TEST_F(ControlsRoutes, AGraphicsFileThatCannotBeWrittenIsReportedAfterTheSettingsAreSaved) {
  const auto dolphin = env.fake_emulator(env.bin() / "dolphin-emu");
  // Dolphin must count as installed, or its file would not be written and nothing could fail.
  config::update(Json{{"emulator_paths", {{"dolphin", dolphin.string()}}}});
  const auto gfx = env.root() / "xdg" / "dolphin-emu" / "GFX.ini";
  fs::create_directories(gfx.parent_path());
  const std::string before = "[Settings]\nInternalResolution = 1\n";
  { std::ofstream(gfx, std::ios::binary) << before; }
  fs::permissions(gfx, fs::perms::owner_read);
  const auto [status, answer] = post("/api/graphics", Json{{"console", "gamecube"}, {"settings", {{"resolution", "4"}}}});
  // Unlike the controls route, this one answers 500 when the emulator's file cannot be written.
  EXPECT_EQ(status, 500);
  EXPECT_EQ(answer, (Json{{"ok", false}, {"error", "settings saved, but not written: " + gfx.string() + " is read-only"}}));
  // Saving comes before writing, so the choice is kept although the file is unchanged.
  EXPECT_EQ(config::load()["graphics"]["gamecube"]["resolution"], "4");
  EXPECT_EQ(read_file(gfx), before);
}

}  // namespace
}  // namespace lumetra
