// The three writers: what each emulator's files hold after a binding record is written, with
// the user's own lines kept byte for byte.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include <nlohmann/json.hpp>

#include "fakes/platform/fake_gamepads.hpp"
#include "lumetra/controllers/controllers.hpp"
#include "lumetra/controllers/writers.hpp"
#include "support/emulator_env.hpp"
#include "support/temp_dir.hpp"

namespace lumetra::controllers {
namespace {

namespace fs = std::filesystem;
using testing::EmulatorEnv;
using testing::read_file;

// Leaves out ra_menu on purpose: a test that wants RetroArch's hot key lines adds it, and the
// others check that no such line appears.
Json defaults_record() { return Json{{"keyboard", DEFAULT_KEYBOARD()}, {"gamepad", DEFAULT_GAMEPAD()}}; }

// Drops the order of the pairs, and a key written twice keeps only its last value. Checks on order
// therefore read the list itself.
std::map<std::string, std::string> as_map(const IniPairs& pairs) {
  std::map<std::string, std::string> out;
  for (const auto& [k, v] : pairs) out[k] = v;
  return out;
}

// A number is a button and a signed text is a stick axis. Button numbers are translated, not
// copied: 4 becomes SDL button 9 and 15 becomes 14, while the triggers 6 and 7 turn into the axes
// +4 and +5. Whatever has no translation gives nullopt, which the settings below treat differently
// from an unbound input.
TEST(RaPadBind, TranslatesStandardInputsIntoSdlButtonsAndAxes) {
  struct Case {
    const char* input;
    Json value;
    std::optional<std::pair<std::string, std::string>> bind;
  } cases[] = {
      {"a", 1, std::pair<std::string, std::string>{"btn", "1"}},
      {"l", 4, std::pair<std::string, std::string>{"btn", "9"}},
      {"select", 8, std::pair<std::string, std::string>{"btn", "4"}},
      {"start", 9, std::pair<std::string, std::string>{"btn", "6"}},
      {"right", 15, std::pair<std::string, std::string>{"btn", "14"}},
      {"l2", 6, std::pair<std::string, std::string>{"axis", "+4"}},
      {"r2", 7, std::pair<std::string, std::string>{"axis", "+5"}},
      {"lstick_up", "-1", std::pair<std::string, std::string>{"axis", "-1"}},
      {"cstick_right", "+2", std::pair<std::string, std::string>{"axis", "+2"}},
      {"", 8, std::pair<std::string, std::string>{"btn", "4"}},  // a hot key
      {"a", 16, std::nullopt},
      {"l2", "6", std::nullopt},       // a number held as a text
      {"lstick_up", "-7", std::nullopt},
      {"lstick_up", "\"", std::nullopt},
      {"a", nullptr, std::nullopt},
  };
  // The value is printed as JSON because several cases share an input name, and the quotes tell
  // the text "6" from the number 6.
  for (const auto& c : cases) EXPECT_EQ(_ra_pad_bind(c.input, c.value), c.bind) << c.input << " " << c.value.dump();
}

TEST(RetroArchSettings, DefaultLayoutInTheWrittenOrder) {
  Json record = defaults_record();
  record["ra_menu"] = DEFAULT_RA_MENU();
  const auto settings = retroarch_settings(record);
  // Stops the test here if the list is short, since indexing past the end of a vector is
  // undefined.
  ASSERT_GE(settings.size(), 8u);
  // The four settings that belong to no single input come before the lines for each input.
  EXPECT_EQ(settings[0], (std::pair<std::string, std::string>{"input_player1_joypad_index", "0"}));
  EXPECT_EQ(settings[1], (std::pair<std::string, std::string>{"input_player1_analog_dpad_mode", "1"}));
  EXPECT_EQ(settings[2], (std::pair<std::string, std::string>{"input_joypad_driver", "sdl2"}));
  EXPECT_EQ(settings[3], (std::pair<std::string, std::string>{"input_autodetect_enable", "false"}));
  // the up input comes first: its key, its button, and the axis it no longer uses
  EXPECT_EQ(settings[4], (std::pair<std::string, std::string>{"input_player1_up", "up"}));
  EXPECT_EQ(settings[5], (std::pair<std::string, std::string>{"input_player1_up_btn", "11"}));
  EXPECT_EQ(settings[6], (std::pair<std::string, std::string>{"input_player1_up_axis", "nul"}));
  const auto map = as_map(settings);
  EXPECT_EQ(map.at("input_player1_a"), "x");
  EXPECT_EQ(map.at("input_player1_a_btn"), "1");
  // A bound input gets both its lines, the unused one as nul. Without the nul, a button left from
  // an earlier layout would still act beside the new axis.
  EXPECT_EQ(map.at("input_player1_l2_axis"), "+4");
  EXPECT_EQ(map.at("input_player1_l2_btn"), "nul");
  EXPECT_EQ(map.at("input_player1_l3"), "num1");  // RetroArch's name of the 1 key
  EXPECT_EQ(map.at("input_player1_select"), "rshift");
  EXPECT_EQ(map.at("input_player1_l_y_minus_axis"), "-1");
  EXPECT_EQ(map.at("input_player1_r_x_plus_axis"), "+2");
  EXPECT_EQ(map.at("input_player1_l_y_minus"), "nul");  // no key for the sticks
  // The same translation as for the pad: 8 (select) gives button 4 and 9 (start) gives button 6.
  EXPECT_EQ(map.at("input_enable_hotkey_btn"), "4");
  EXPECT_EQ(map.at("input_menu_toggle_btn"), "6");
  EXPECT_EQ(settings.back(), (std::pair<std::string, std::string>{"input_menu_toggle_axis", "nul"}));
}

// Three outcomes to keep apart. An empty text means unbound and writes nul over the old line, a
// valid value writes its own line and nul for the other kind, and an unusable value writes no line
// at all, so what the user's file holds for that input stays.
TEST(RetroArchSettings, KindChangesAndUnbindingClearTheOldLineButOddValuesTouchNothing) {
  Json record = defaults_record();
  record["gamepad"]["a"] = "";         // unbound
  record["gamepad"]["l2"] = "6";       // a number held as a text: not written
  record["gamepad"]["x"] = 7;          // a button that becomes a trigger axis
  record["keyboard"]["b"] = "";        // key unbound
  record["keyboard"]["y"] = "bogus";   // not a RetroArch key: not written
  const auto map = as_map(retroarch_settings(record));
  EXPECT_EQ(map.at("input_player1_a_btn"), "nul");
  EXPECT_EQ(map.at("input_player1_a_axis"), "nul");
  EXPECT_FALSE(map.count("input_player1_l2_axis"));
  EXPECT_FALSE(map.count("input_player1_l2_btn"));
  // The trigger number 7 gives axis +5 on any input, not just on r2, and the button line is
  // cleared with it.
  EXPECT_EQ(map.at("input_player1_x_axis"), "+5");
  EXPECT_EQ(map.at("input_player1_x_btn"), "nul");
  EXPECT_EQ(map.at("input_player1_b"), "nul");
  EXPECT_FALSE(map.count("input_player1_y"));
  EXPECT_FALSE(map.count("input_enable_hotkey_btn"));  // no hot key without ra_menu
}

// The starting file mixes LF and CRLF, indents a line and lacks a final line end, to show what the
// editor evens out and what it leaves alone.
TEST(WriteRetroArch, EditsTheUserConfigurationAndKeepsItsOtherLines) {
  EmulatorEnv env;
  const auto exe = env.fake_emulator(env.bin() / "retroarch");
  fs::create_directories(env.retroarch_cfg().parent_path());
  {
    // The inner block closes the stream, so the text is on disk before the writer reads it. Binary
    // mode keeps the mixed line ends as typed.
    std::ofstream out(env.retroarch_cfg(), std::ios::binary);
    out << "# my settings\nvideo_driver = \"gl\"\ninput_player1_a = \"k\"\r\n  indented = 1";
  }
  ASSERT_TRUE(_write_retroarch(defaults_record(), exe));
  const auto text = read_file(env.retroarch_cfg());
  // rfind with position 0 asks whether the text starts with this. The known key is replaced in its
  // place ("k" becomes "x"), the other lines keep their text and indent, and every line here now
  // ends in CRLF, also the last one, which had no end. New keys can follow only after that.
  EXPECT_EQ(text.rfind("# my settings\r\nvideo_driver = \"gl\"\r\ninput_player1_a = \"x\"\r\n  indented = 1\r\n", 0), 0u)
      << text;
  EXPECT_NE(text.find("input_player1_a_btn = \"1\"\r\n"), std::string::npos);
  EXPECT_NE(text.find("input_joypad_driver = \"sdl2\"\r\n"), std::string::npos);
  EXPECT_EQ(text.find("input_enable_hotkey"), std::string::npos);
}

// No folder is made beforehand, so the write succeeds only if the writer creates the path itself.
TEST(WriteRetroArch, CreatesTheUserFolderThatRetroArchMakesOnItsFirstStart) {
  EmulatorEnv env;
  const auto exe = env.fake_emulator(env.bin() / "retroarch");
  ASSERT_TRUE(_write_retroarch(defaults_record(), exe));
  EXPECT_NE(read_file(env.retroarch_cfg()).find("input_player1_start = \"enter\""), std::string::npos);
}

// Compares the whole list, so order and count matter too. A and B look swapped, as do X and Y,
// because the record names inputs by their place on the pad: the default for a is button 1, which
// XInput calls Button B. Names with a space stand in backquotes, while Start needs none.
TEST(DolphinPadKeys, DefaultLayoutAsDolphinNamesIt) {
  const IniPairs expected{
      {"Device", "XInput/0/Gamepad"},  {"Buttons/A", "`Button B`"},     {"Buttons/B", "`Button A`"},
      {"Buttons/X", "`Button Y`"},     {"Buttons/Y", "`Button X`"},     {"Buttons/Z", "`Shoulder R`"},
      {"Buttons/Start", "Start"},      {"Main Stick/Up", "`Left Y+`"},  {"Main Stick/Down", "`Left Y-`"},
      {"Main Stick/Left", "`Left X-`"}, {"Main Stick/Right", "`Left X+`"}, {"C-Stick/Up", "`Right Y+`"},
      {"C-Stick/Down", "`Right Y-`"},  {"C-Stick/Left", "`Right X-`"},  {"C-Stick/Right", "`Right X+`"},
      {"Triggers/L", "`Trigger L`"},   {"Triggers/R", "`Trigger R`"},   {"D-Pad/Up", "`Pad N`"},
      {"D-Pad/Down", "`Pad S`"},       {"D-Pad/Left", "`Pad W`"},       {"D-Pad/Right", "`Pad E`"}};
  EXPECT_EQ(dolphin_pad_keys(defaults_record(), "XInput/0/Gamepad"), expected);
}

TEST(DolphinPadKeys, FallsBackToTheSecondSourceAndLeavesOutUnmappedKeys) {
  Json record = defaults_record();
  record["gamepad"]["r"] = "";      // Z then takes R2
  record["gamepad"]["l2"] = "6";    // a text: Triggers/L takes L
  // select holds a usable button, yet Buttons/Start is still expected to be absent: select is no
  // second source for it.
  record["gamepad"]["select"] = 8;
  record["gamepad"]["start"] = "";
  record["gamepad"]["lstick_up"] = 12;  // not a stick direction
  // The line break is taken out of the device name. Left in, it would put [x] on a line of its
  // own, which an INI reader takes for a new section.
  const auto map = as_map(dolphin_pad_keys(record, "SDL/0/Pad\r\n[x]"));
  EXPECT_EQ(map.at("Device"), "SDL/0/Pad[x]");
  EXPECT_EQ(map.at("Buttons/Z"), "`Trigger R`");
  EXPECT_EQ(map.at("Triggers/L"), "`Shoulder L`");
  EXPECT_FALSE(map.count("Buttons/Start"));
  EXPECT_FALSE(map.count("Main Stick/Up"));
}

TEST(WriteDolphin, WritesTheFilesWhereDolphinKeepsThemAndKeepsTheRest) {
  EmulatorEnv env;
  const auto exe = env.fake_emulator(env.bin() / "dolphin-emu");
  // laid out as Debian's dolphin-emu leaves them after its first start: LF ends
  const auto config = env.root() / "xdg" / "dolphin-emu";
  fs::create_directories(config);
  std::ofstream(config / "Dolphin.ini", std::ios::binary) << "[Analytics]\nID = 6b5c4277\n";
  // The first section holds keys to be replaced. The second has a Device key as well, which must
  // not be mistaken for the first one's.
  std::ofstream(config / "GCPadNew.ini", std::ios::binary) << "[GCPad1]\nDevice = evdev/0/Old\nButtons/A = `Old`\n[GCPad2]\nDevice = keep\n";
  std::ofstream(config / "GFX.ini", std::ios::binary) << "";
  // No XInput slot but a named pad, which leads to the SDL device name checked below. The portable
  // test has slot 2 instead and gets XInput/2/Gamepad.
  fakes::FakeGamepads pads{{}, std::string("DualSense Wireless Controller"), false};

  ASSERT_TRUE(_write_dolphin(defaults_record(), exe, pads.ops()));
  const auto pad = read_file(config / "GCPadNew.ini");
  EXPECT_EQ(pad.rfind("[GCPad1]\r\nDevice = SDL/0/DualSense Wireless Controller\r\nButtons/A = `Button B`\r\n", 0), 0u) << pad;
  // Keys the section did not have are added at its end, before the next header, and not at the end
  // of the file.
  EXPECT_NE(pad.find("D-Pad/Right = `Pad E`\r\n[GCPad2]\r\nDevice = keep\r\n"), std::string::npos) << pad;
  // Missing sections are appended with a blank line before each. In the empty GFX.ini below, the
  // first section gets no blank line.
  EXPECT_EQ(read_file(config / "Dolphin.ini"),
            "[Analytics]\r\nID = 6b5c4277\r\n\r\n[Core]\r\nSIDevice0 = 6\r\n\r\n[Display]\r\nFullscreen = True\r\n"
            "FullscreenDisplayRes = Auto\r\nRenderToMain = False\r\n");
  EXPECT_EQ(read_file(config / "GFX.ini"), "[Settings]\r\nBorderlessFullscreen = True\r\n");
}

// A portable.txt beside the program moves the configuration to User/Config there. The last check
// makes sure that the user's own folder is not created as well.
TEST(WriteDolphin, APortableInstallKeepsItsConfigurationBesideTheProgram) {
  EmulatorEnv env;
  const auto exe = env.fake_emulator(env.root() / "emu" / "Dolphin" / "dolphin-emu");
  env.touch(exe.parent_path() / "portable.txt");
  fakes::FakeGamepads pads{{2}, std::nullopt, false};
  ASSERT_TRUE(_write_dolphin(defaults_record(), exe, pads.ops()));
  EXPECT_EQ(_dolphin_config_dir(exe), exe.parent_path() / "User" / "Config");
  EXPECT_NE(read_file(exe.parent_path() / "User" / "Config" / "GCPadNew.ini").find("Device = XInput/2/Gamepad\r\n"),
            std::string::npos);
  EXPECT_FALSE(fs::exists(env.root() / "xdg" / "dolphin-emu"));
}

// The pad profile names SDL buttons and the keyboard profile holds SDL scancodes. For example, a
// lies on the x key, which is scancode 27, and start on enter, which is 40. Only the pad has a
// dead zone.
TEST(FlycastProfiles, DefaultLayoutLines) {
  EXPECT_EQ(flycast_pad_lines(defaults_record()),
            (std::vector<std::string>{"[emulator]", "mapping_name = Lumetra", "dead_zone = 10", "", "[dreamcast]",
                                      "btn_a = b", "btn_b = a", "btn_x = y", "btn_y = x", "btn_start = start",
                                      "btn_dpad1_up = dpup", "btn_dpad1_down = dpdown", "btn_dpad1_left = dpleft",
                                      "btn_dpad1_right = dpright", "btn_trigger_left = leftshoulder",
                                      "btn_trigger_right = rightshoulder"}));
  EXPECT_EQ(flycast_keyboard_lines(defaults_record()),
            (std::vector<std::string>{"[emulator]", "mapping_name = Keyboard", "", "[dreamcast]", "btn_a = 27",
                                      "btn_b = 29", "btn_x = 22", "btn_y = 4", "btn_start = 40",
                                      "btn_dpad1_up = 82", "btn_dpad1_down = 81", "btn_dpad1_left = 80",
                                      "btn_dpad1_right = 79", "btn_trigger_left = 20", "btn_trigger_right = 26"}));
}

TEST(WriteFlycast, ReplacesBothProfilesInTheUserFolderOrBesideAPortableProgram) {
  EmulatorEnv env;
  const auto exe = env.fake_emulator(env.root() / "emu" / "FlycastDojo" / "flycast");
  Json record = defaults_record();
  // An input that cannot be expressed loses its line only, and the write still succeeds with the
  // rest.
  record["keyboard"]["a"] = "f5";  // no scancode: left out
  record["gamepad"]["l"] = 6;      // a trigger: no SDL button name
  ASSERT_TRUE(_write_flycast(record, exe));
  const auto user = env.root() / "xdg" / "flycast" / "mappings";
  const auto pad = read_file(user / "SDL_Lumetra.cfg");
  EXPECT_EQ(pad.rfind("[emulator]\r\nmapping_name = Lumetra\r\ndead_zone = 10\r\n\r\n[dreamcast]\r\nbtn_a = b\r\n", 0), 0u);
  EXPECT_EQ(pad.find("btn_trigger_left"), std::string::npos);
  EXPECT_EQ(read_file(user / "SDL_Keyboard.cfg").find("btn_a ="), std::string::npos);

  // Added between two writes with the same program path: the folder is worked out anew on each
  // write, so the second one lands beside the program.
  env.touch(exe.parent_path() / "emu.cfg");
  ASSERT_TRUE(_write_flycast(record, exe));
  EXPECT_TRUE(fs::exists(exe.parent_path() / "mappings" / "SDL_Lumetra.cfg"));
}

}  // namespace
}  // namespace lumetra::controllers
