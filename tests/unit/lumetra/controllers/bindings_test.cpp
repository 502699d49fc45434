// The stored layout: defaults, merging saves, overrides, the settings screen's lists and the
// report of writing into every emulator.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "lumetra/config/config.hpp"
#include "lumetra/controllers/controllers.hpp"
#include "support/emulator_env.hpp"
#include "support/temp_dir.hpp"

namespace lumetra::controllers {
namespace {

namespace fs = std::filesystem;
using testing::EmulatorEnv;

TEST(Tables, ServedAsRowsInTheirOrder) {
  const Json buttons = buttons_json();
  ASSERT_EQ(buttons.size(), 24u);
  EXPECT_EQ(buttons[0], (Json{"up", "D-Pad Up", "dpad", "button"}));
  EXPECT_EQ(buttons[12], (Json{"l3", "L3 (stick click)", "shoulder", "button"}));
  EXPECT_EQ(buttons[23], (Json{"cstick_right", "Right / C-Stick Right", "cstick", "analog"}));
  EXPECT_EQ(menu_actions_json()[6], (Json{"menu", "Open menu (sidebar)"}));
  // The outer list is spelled Json::array because a braced list whose items are all pairs led by a
  // string would become an object.
  EXPECT_EQ(ra_menu_actions_json(), Json::array({Json{"hold", "Hold button"}, Json{"press", "then Press"}}));
  EXPECT_TRUE(is_analog("lstick_up"));
  EXPECT_FALSE(is_analog("l2"));
}

TEST(Current, FillsDefaultsUnderStoredValuesAndReducesOverrides) {
  EmulatorEnv env;
  EXPECT_EQ(current(), (Json{{"keyboard", DEFAULT_KEYBOARD()},
                             {"gamepad", DEFAULT_GAMEPAD()},
                             {"menu", DEFAULT_MENU()},
                             {"ra_menu", Json{{"hold", 8}, {"press", 9}}},
                             {"per_system", Json::object()}}));
  env.configure(Json{{"controls",
                      {{"keyboard", {{"a", "k"}, {"extra", "kept"}}},
                       {"per_system", {{"snes", {{"keyboard", {{"zz", "q"}}}, {"gamepad", {{"a", 2}}}}},
                                       {"nes", {{"keyboard", {{"bogus", 1}}}}}}}}}});
  // Reading treats the two levels differently: the global map keeps the unknown name extra, while
  // an override is cut down to known inputs, so zz and bogus go. An override has both maps
  // afterwards, empty where nothing was left or stored, as for nes.
  const Json now = current();
  EXPECT_EQ(now["keyboard"]["a"], "k");
  EXPECT_EQ(now["keyboard"]["extra"], "kept");
  EXPECT_EQ(now["per_system"]["snes"], (Json{{"keyboard", Json::object()}, {"gamepad", {{"a", 2}}}}));
  EXPECT_EQ(now["per_system"]["nes"], (Json{{"keyboard", Json::object()}, {"gamepad", Json::object()}}));
}

TEST(Save, MergesDropsUnknownInputsAndReplacesOrRemovesOverrides) {
  EmulatorEnv env;
  // Known names are mixed with unknown ones (turbo, nope, zzz, other): those are dropped and the
  // rest of the save still counts.
  Json saved = save(Json{{"gamepad", {{"a", 3}, {"turbo", 1}}},
                         {"per_system", {{"snes", {{"gamepad", {{"a", 2}, {"nope", 1}}}}},
                                         {"gba", {{"keyboard", {{"b", "m"}}}}}}},
                         {"menu", {{"confirm", 1}, {"zzz", 2}}},
                         {"ra_menu", {{"hold", 4}, {"other", 1}}}});
  EXPECT_EQ(saved["gamepad"]["a"], 3);
  EXPECT_FALSE(saved["gamepad"].contains("turbo"));
  // All 24 inputs are there although only one known input was sent: the rest come from the
  // defaults.
  EXPECT_EQ(saved["gamepad"].size(), 24u);
  EXPECT_EQ(saved["keyboard"], DEFAULT_KEYBOARD());
  EXPECT_EQ(saved["per_system"]["snes"], (Json{{"keyboard", Json::object()}, {"gamepad", {{"a", 2}}}}));
  EXPECT_EQ(saved["menu"]["confirm"], 1);
  EXPECT_FALSE(saved["menu"].contains("zzz"));
  EXPECT_EQ(saved["ra_menu"], (Json{{"hold", 4}, {"press", 9}}));
  // The returned layout is exactly what is stored, so a caller need not load it again.
  EXPECT_EQ(config::load()["controls"], saved);

  // without per_system every override stays; naming one with empty maps removes it
  saved = save(Json{{"keyboard", {{"a", "j"}}}});
  EXPECT_TRUE(saved["per_system"].contains("snes"));
  // Two empty maps mean no override, so snes goes; gba is not named and stays.
  saved = save(Json{{"per_system", {{"snes", {{"keyboard", Json::object()}, {"gamepad", Json::object()}}}}}});
  EXPECT_FALSE(saved["per_system"].contains("snes"));
  EXPECT_TRUE(saved["per_system"].contains("gba"));
  EXPECT_EQ(saved["keyboard"]["a"], "j");

  // the reset saves only the two default maps: the rest stays as stored
  save(Json{{"keyboard", {{"lstick_up", "i"}}}});
  // The reset is a merge like any other save: the key for input a goes from j back to x, but
  // lstick_up keeps i, so the default keyboard map holds no other value for it.
  saved = save(Json{{"keyboard", DEFAULT_KEYBOARD()}, {"gamepad", DEFAULT_GAMEPAD()}});
  EXPECT_EQ(saved["keyboard"]["lstick_up"], "i");
  EXPECT_EQ(saved["keyboard"]["a"], "x");
  EXPECT_EQ(saved["menu"]["confirm"], 1);
  EXPECT_EQ(saved["ra_menu"]["hold"], 4);
  EXPECT_TRUE(saved["per_system"].contains("gba"));
}

TEST(ResolvedFor, LaysTheConsolesOverrideOverTheGlobalLayout) {
  EmulatorEnv env;
  // The override names one input of the pad, so every other input and the whole keyboard must come
  // from the global layout.
  save(Json{{"per_system", {{"snes", {{"gamepad", {{"a", 2}}}}}}}});
  Json expected_pad = DEFAULT_GAMEPAD();
  expected_pad["a"] = 2;
  EXPECT_EQ(resolved_for("snes"), (Json{{"keyboard", DEFAULT_KEYBOARD()}, {"gamepad", expected_pad}}));
  EXPECT_EQ(resolved_for("nes")["gamepad"], DEFAULT_GAMEPAD());
  EXPECT_EQ(resolved_for("")["gamepad"], DEFAULT_GAMEPAD());
}

TEST(Lists, CategoriesAndConsolesFollowRoutingAndWhatIsInstalled) {
  EmulatorEnv env;
  const auto flycast = env.fake_emulator(env.root() / "emu" / "flycast");
  // One path exists and one does not: a stored path alone must not count as installed.
  env.configure(Json{{"emulator_paths", {{"flycast", flycast.string()}, {"dolphin", "/gone/dolphin-emu"}}}});
  const Json cats = categories();
  std::vector<std::string> keys;
  for (const auto& c : cats) keys.push_back(c["emulator"]);
  // pcsx2 and duckstation are listed though no path is stored for them: the categories do not
  // depend on what is installed.
  EXPECT_EQ(keys, (std::vector<std::string>{"retroarch", "dolphin", "flycast_dojo", "pcsx2", "duckstation"}));
  EXPECT_EQ(cats[1], (Json{{"emulator", "dolphin"}, {"label", "Dolphin"}, {"consoles", {"Nintendo GameCube", "Nintendo Wii"}},
                           {"writable", true}, {"installed", false}}));
  EXPECT_EQ(cats[2]["installed"], true);  // stored under "flycast" only
  // Braces around one string make a one-item array here, not a plain string.
  EXPECT_EQ(cats[3]["consoles"], Json{"PlayStation 2"});
  EXPECT_EQ(cats[3]["writable"], false);
  EXPECT_EQ(cats[4]["consoles"], Json{"PlayStation"});
  const Json ra_names = cats[0]["consoles"];
  EXPECT_TRUE(std::is_sorted(ra_names.begin(), ra_names.end()));
  for (const auto& name : ra_names) EXPECT_NE(name, "Steam");

  const Json list = consoles();
  EXPECT_EQ(list[0]["label"], "Dolphin");
  EXPECT_EQ(list[0], (Json{{"id", "gamecube"}, {"name", "Nintendo GameCube"}, {"emulator", "dolphin"}, {"label", "Dolphin"},
                           {"writable", true}}));
  EXPECT_EQ(list[list.size() - 1]["label"], "RetroArch");
}

TEST(ApplyAll, ReportsWhatReallyHappenedForEachEmulator) {
  EmulatorEnv env;
  const auto retroarch = env.fake_emulator(env.bin() / "retroarch");
  const auto flycast = env.fake_emulator(env.root() / "emu" / "flycast");
  // The emulators checked below stand for three outcomes: retroarch can be written, dolphin has no
  // path, and flycast_dojo is set up to fail.
  env.configure(Json{{"emulator_paths", {{"retroarch", retroarch.string()}, {"flycast_dojo", flycast.string()}}}});
  // Flycast's user folder is a file here: its writer fails
  env.touch(env.root() / "xdg" / "flycast");
  // One failing writer must neither throw out of this call nor keep the others from being
  // reported: its error becomes its entry in the report.
  const Json report = apply_all();
  EXPECT_EQ(report["retroarch"], "written");
  EXPECT_EQ(report["dolphin"], "not installed");
  ASSERT_TRUE(report["flycast_dojo"].is_string());
  // rfind with position 0 looks only at the start, so this tests for a prefix.
  EXPECT_EQ(report["flycast_dojo"].get<std::string>().rfind("error: ", 0), 0u) << report.dump();
  EXPECT_EQ(testing::read_file(env.retroarch_cfg()).find("input_enable_hotkey"), std::string::npos);
}

TEST(Validation, NamesTheValueThatCannotBeStored) {
  EmulatorEnv env;
  struct Case {
    // Kept as raw JSON so a value of the wrong type can be sent; the messages quote it in JSON
    // form, so a text with a quote and a line break shows up escaped on one line.
    Json body;
    // Compared with the whole message. Inside per_system the console comes before the input, as in
    // snes a, so the same input in two consoles can be told apart.
    std::string error;
  } cases[] = {
      {Json{{"keyboard", {{"a", "x"}}}, {"gamepad", {{"a", 1}, {"l2", "6"}, {"b", ""}}}}, ""},
      {Json{{"keyboard", {{"a", "kp_enter"}, {"b", "num3"}, {"x", "0"}}}}, ""},
      {Json{{"keyboard", {{"a", "x\"\ny"}}}}, "unknown key for a: \"x\\\"\\ny\""},
      {Json{{"keyboard", {{"a", 5}}}}, "unknown key for a: 5"},
      {Json{{"gamepad", {{"a", Json{{"x", 1}}}}}}, "unknown gamepad input for a: {\"x\":1}"},
      {Json{{"gamepad", {{"a", -1}}}}, "unknown gamepad input for a: -1"},
      {Json{{"keyboard", Json::array({1})}}, "keyboard must be a map"},
      {Json{{"per_system", {{"atari9000", {{"gamepad", {{"a", 1}}}}}}}}, "unknown console: atari9000"},
      {Json{{"per_system", {{"snes", {{"keyboard", {{"a", "nope"}}}}}}}}, "unknown key for snes a: \"nope\""},
      {Json{{"menu", {{"confirm", "x y"}}}}, "unknown gamepad button for menu confirm: \"x y\""},
      {Json::array({1}), "bindings must be a JSON object"},
  };
  for (const auto& c : cases) EXPECT_EQ(validation_error(c.body), c.error) << c.body.dump();
}

}  // namespace
}  // namespace lumetra::controllers
