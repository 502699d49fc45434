// Per-console graphics: targets, cleaned settings, the fragment and shader arguments, and the
// Dolphin and Flycast files.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>

#include "lumetra/config/config.hpp"
#include "lumetra/graphics/graphics.hpp"
#include "support/emulator_env.hpp"
#include "support/scoped_env.hpp"

namespace lumetra::graphics {
namespace {

namespace fs = std::filesystem;
using testing::EmulatorEnv;
using testing::read_file;

// Members are built in the order they are declared, so env has to come before retroarch, which
// uses it to make the fake executable. The constructor body runs last and puts the finished path
// into the config. rate pins the monitor to 60 Hz, so no expected default depends on the machine
// that runs the tests.
struct GraphicsWorld {
  EmulatorEnv env;
  testing::ScopedEnv rate{"LUMETRA_REFRESH_RATE", "60"};
  fs::path retroarch = env.fake_emulator(env.root() / "RetroArch" / "retroarch");
  GraphicsWorld() { env.configure(Json{{"emulator_paths", {{"retroarch", retroarch.string()}}}}); }
  // The part passed as relative is also the shader's id in the settings: "crt/crt-geom.slangp"
  // names the file of that path below shaders_slang, next to the executable.
  fs::path shader(const std::string& relative) const {
    return env.touch(retroarch.parent_path() / "shaders" / "shaders_slang" / relative);
  }
};

TEST(Target, FollowsTheConsoleAndWhetherFlycastDojoIsSet) {
  GraphicsWorld world;
  const Json config = config::load();
  EXPECT_EQ(_target("gamecube", config), "dolphin");
  EXPECT_EQ(_target("dreamcast", config), "retroarch");
  EXPECT_EQ(_target("snes", config), "retroarch");
  // The config is handed over directly instead of being loaded. A flycast_dojo path that is set is
  // enough to move an arcade console from RetroArch to Flycast.
  EXPECT_EQ(_target("naomi", Json{{"emulator_paths", {{"flycast_dojo", "/x/flycast"}}}}), "flycast");
}

TEST(MonitorRate, OneHertzOrNothingCountsAsSixty) {
  EXPECT_EQ(monitor_hz_from(0), 60);
  EXPECT_EQ(monitor_hz_from(1), 60);
  EXPECT_EQ(monitor_hz_from(144), 144);
  GraphicsWorld world;
  // This hides the 60 of the fixture for the rest of the test.
  testing::ScopedEnv rate("LUMETRA_REFRESH_RATE", "120");
  EXPECT_EQ(defaults_for("retroarch")["refresh"], "120");
  rate.set("LUMETRA_REFRESH_RATE", "75");
  // A default must be one of the rates on offer (60, 120, 144). 75 is not among them, so the
  // default goes back to 60, while 120 above was taken as it is.
  EXPECT_EQ(defaults_for("retroarch")["refresh"], "60");
}

TEST(Save, WritesTheFragmentWholeAndDropsUnknownKeys) {
  GraphicsWorld world;
  // The answer holds the cleaned settings, not the input: bogus is gone, shader and integer are
  // filled in with their defaults, and 144 stays although the monitor is set to 60.
  Json answer = save("snes", Json{{"aspect", "16:9"}, {"smooth", true}, {"bogus", 1}, {"refresh", "144"}});
  EXPECT_EQ(answer, (Json{{"ok", true},
                          {"settings", {{"shader", ""}, {"smooth", true}, {"integer", false}, {"aspect", "16:9"},
                                        {"refresh", "144"}}}}));
  const auto fragment = fragment_path("snes");
  EXPECT_EQ(fragment, world.env.root() / "Lumetra" / "graphics" / "ra_snes.cfg");
  // Comparing the whole text pins the key order and the CRLF line ends too. A fixed aspect turns
  // the automatic one off and adds aspect_ratio_index, here 1 for 16:9.
  EXPECT_EQ(read_file(fragment),
            "video_smooth = \"true\"\r\nvideo_scale_integer = \"false\"\r\nvideo_windowed_fullscreen = \"true\"\r\n"
            "video_fullscreen = \"true\"\r\nvideo_aspect_ratio_auto = \"false\"\r\naspect_ratio_index = \"1\"\r\n"
            "video_refresh_rate = \"144.000000\"\r\n");
  // A save replaces the earlier one and is not merged with it. Only aspect is given, so smooth
  // falls back to false and the rate from 144 to 60, and with "core" the aspect_ratio_index line
  // disappears.
  save("snes", Json{{"aspect", "core"}});
  EXPECT_EQ(read_file(fragment),
            "video_smooth = \"false\"\r\nvideo_scale_integer = \"false\"\r\nvideo_windowed_fullscreen = \"true\"\r\n"
            "video_fullscreen = \"true\"\r\nvideo_aspect_ratio_auto = \"true\"\r\nvideo_refresh_rate = \"60.000000\"\r\n");
}

TEST(Apply, AStoredRateThatIsNotDigitsTakesTheMonitorsRate) {
  GraphicsWorld world;
  // The settings are put straight into the config, because validation would refuse both "auto" and
  // "21:9". apply must cope with such stored values by itself.
  world.env.configure(Json{{"graphics", {{"nes", {{"refresh", "auto"}, {"aspect", "21:9"}}}}}});
  testing::ScopedEnv rate("LUMETRA_REFRESH_RATE", "75");
  apply("nes");
  const auto text = read_file(fragment_path("nes"));
  // Here the monitor's rate is written unchanged, even though 75 is not a rate that can be chosen;
  // the limit to offered rates concerns the defaults.
  EXPECT_NE(text.find("video_refresh_rate = \"75.000000\""), std::string::npos) << text;
  EXPECT_NE(text.find("video_aspect_ratio_auto = \"true\""), std::string::npos);  // unknown aspect: the default
}

TEST(LaunchArgs, NeverSavedGivesNoneAndAMissingFragmentComesBack) {
  GraphicsWorld world;
  // With nothing stored, no argument is added. gamecube would get none in any case, as its target
  // is Dolphin.
  EXPECT_TRUE(ra_launch_args("snes").empty());
  EXPECT_TRUE(ra_launch_args("gamecube").empty());
  save("snes", Json::object());
  // Only the file goes, the stored settings stay, so ra_launch_args can write the fragment again
  // before it names it in --appendconfig. The shader argument is passed even when it is empty.
  fs::remove(fragment_path("snes"));
  EXPECT_EQ(ra_launch_args("snes"),
            (std::vector<std::string>{"--appendconfig=" + fragment_path("snes").string(), "--set-shader="}));
  EXPECT_TRUE(fs::exists(fragment_path("snes")));
}

TEST(LaunchArgs, AShaderOnThisMachineIsPassedAndAMissingOneIsReportedNotPassed) {
  GraphicsWorld world;
  const auto crt = world.shader("crt/crt-geom.slangp");
  world.shader("zz/crt-geom.slangp");  // the same name found later loses
  world.shader("handheld/lcd-grid-v2.slangp");
  // The entry for no shader comes first and has the empty id. The other ids are paths relative to
  // shaders_slang with forward slashes, and the labels join the folder and a readable shader name.
  EXPECT_EQ(available_shaders(), (Json{{{"label", "None (raw pixels)"}, {"id", ""}},
                                      {{"label", "CRT \u2014 Geom"}, {"id", "crt/crt-geom.slangp"}},
                                      {{"label", "Handheld \u2014 LCD grid"}, {"id", "handheld/lcd-grid-v2.slangp"}}}));
  Json answer = save("gba", Json{{"shader", "crt/crt-geom.slangp"}});
  EXPECT_FALSE(answer.contains("warning"));
  EXPECT_EQ(ra_launch_args("gba")[1], "--set-shader=" + crt.string());
  EXPECT_NE(read_file(fragment_path("gba")).find("video_shader_enable = \"true\""), std::string::npos);

  // A missing preset does not make the save fail: the answer carries a warning, and the launch
  // argument is left empty instead of naming a file that is not there.
  answer = save("gba", Json{{"shader", "crt/crt-royale.slangp"}});
  EXPECT_EQ(answer["warning"], "shader not found on this machine: crt/crt-royale.slangp");
  EXPECT_EQ(ra_launch_args("gba")[1], "--set-shader=");
}

TEST(Current, ListsConsolesWithTheirTargetAndStandaloneOnesAsSetElsewhere) {
  GraphicsWorld world;
  world.env.configure(Json{{"emulator_paths", {{"retroarch", world.retroarch.string()}, {"duckstation", "/x/ds"}}}});
  const Json now = current();
  Json ids = Json::array();
  // These point into now, which outlives them. The loop has to bind by reference, since the
  // address of a copy would dangle after each round.
  const Json* psx = nullptr;
  const Json* gc = nullptr;
  for (const auto& c : now["consoles"]) {
    ids.push_back(c["id"]);
    if (c["id"] == "psx") psx = &c;
    if (c["id"] == "gamecube") gc = &c;
  }
  EXPECT_FALSE(std::find(ids.begin(), ids.end(), "steam") != ids.end());
  // ASSERT leaves the test here if either console is missing, before the null pointer would be
  // dereferenced below.
  ASSERT_TRUE(psx && gc);
  EXPECT_EQ((*psx)["set_in"], "DuckStation");
  EXPECT_EQ((*gc)["emulator"], "dolphin");
  EXPECT_TRUE((*gc)["core"].is_null());
  EXPECT_EQ((*gc)["settings"], (Json{{"resolution", "2"}, {"aa", "0"}, {"aniso", "0"}}));
  // No shader file was made in this world, so the list holds just the entry for none.
  EXPECT_EQ(now["shaders"], (Json{{{"label", "None (raw pixels)"}, {"id", ""}}}));
  // The scale 7 is not offered, so index 6 holds 8 and not 7. The label is the 640x528 base size
  // times the scale: 640 * 8 = 5120 and 528 * 8 = 4224.
  EXPECT_EQ(now["dolphin_res"][6], (Json{{"id", "8"}, {"label", "8\u00d7 (5120\u00d74224)"}}));
  EXPECT_EQ(now["flycast_res"][0], (Json{{"id", "480"}, {"label", "Native (480p)"}}));
}

TEST(TargetChange, SettingsOfTheOldEmulatorAreNotLaidOverTheNewOnes) {
  GraphicsWorld world;
  const auto flycast = world.env.fake_emulator(world.env.root() / "Flycast" / "flycast");
  world.env.configure(Json{{"emulator_paths", {{"retroarch", world.retroarch.string()}, {"flycast_dojo", flycast.string()}}}});
  // emu.cfg does not exist yet at this point. The test creates it afterwards and calls apply,
  // which must take 1440 from the stored settings.
  save("dreamcast", Json{{"resolution", "1440"}});
  world.env.touch(flycast.parent_path() / "emu.cfg");
  apply("dreamcast");
  EXPECT_EQ(read_file(flycast.parent_path() / "emu.cfg"), "[config]\r\nrend.Resolution = 1440\r\n");

  // An empty path counts as not set, so dreamcast is a RetroArch console again. The stored
  // resolution belongs to Flycast and must not show up among RetroArch's settings, which start
  // from their own defaults.
  world.env.configure(Json{{"emulator_paths", {{"flycast_dojo", ""}}}});
  EXPECT_EQ(settings_for("dreamcast")["aspect"], "core");
  EXPECT_FALSE(settings_for("dreamcast").contains("resolution"));
  EXPECT_TRUE(ra_launch_args("dreamcast").empty());  // nothing saved for RetroArch yet
}

TEST(Dolphin, MergesResolutionAntiAliasingAndAnisotropyIntoGfxIni) {
  GraphicsWorld world;
  const auto dolphin = world.env.fake_emulator(world.env.bin() / "dolphin-emu");
  world.env.configure(Json{{"emulator_paths", {{"dolphin", dolphin.string()}}}});
  const auto gfx = world.env.root() / "xdg" / "dolphin-emu" / "GFX.ini";
  // touch comes first because an ofstream does not create missing folders. The block around the
  // stream then closes it, so the text is on disk before save reads the file.
  world.env.touch(gfx);
  { std::ofstream(gfx, std::ios::binary) << "[Settings]\nBorderlessFullscreen = True\n"; }
  save("wii", Json{{"resolution", "3"}, {"aa", "4"}, {"aniso", "2"}});
  // The line that was there survives, new keys join their section, and a missing section is added
  // at the end after a blank line. The LF line ends of the input come out as CRLF.
  EXPECT_EQ(read_file(gfx), "[Settings]\r\nBorderlessFullscreen = True\r\nInternalResolution = 3\r\nMSAA = 4\r\n"
                            "\r\n[Enhancements]\r\nMaxAnisotropy = 2\r\n");
}

TEST(Validation, RefusesValuesOutOfRangeAndUnknownConsoles) {
  GraphicsWorld world;
  // An empty error means the settings are accepted. The first case passes with an unknown key,
  // which save drops, and with a shader that is not on disk, which is only worth a warning.
  // Choices are compared as strings, so the number 60 is refused where "60" would pass.
  struct Case {
    const char* console;
    Json settings;
    std::string error;
  } cases[] = {
      {"snes", Json{{"aspect", "4:3"}, {"refresh", "120"}, {"shader", "a/b.slangp"}, {"extra", 1}}, ""},
      {"atari9000", Json::object(), "unknown console: atari9000"},
      {"steam", Json::object(), "unknown console: steam"},
      {"snes", Json{{"aspect", "21:9"}}, "aspect out of range: \"21:9\" (one of core, 4:3, 16:9)"},
      {"snes", Json{{"refresh", 60}}, "refresh out of range: 60 (one of 60, 120, 144)"},
      {"snes", Json{{"smooth", "yes"}}, "smooth must be true or false"},
      {"snes", Json{{"shader", "../../etc/x.slangp"}}, "shader must be the id of a .slangp preset below the shader folder"},
      {"snes", Json{{"shader", "a\".slangp"}}, "shader must be the id of a .slangp preset below the shader folder"},
      {"gamecube", Json{{"resolution", "7"}}, "resolution out of range: \"7\" (one of 1, 2, 3, 4, 5, 6, 8)"},
      {"snes", Json::array(), "settings must be a map"},
  };
  for (const auto& c : cases) EXPECT_EQ(validation_error(c.console, c.settings), c.error) << c.settings.dump();
}

TEST(Globals, ForceBorderlessFullScreenAtTheMonitorsRate) {
  GraphicsWorld world;
  testing::ScopedEnv rate("LUMETRA_REFRESH_RATE", "144");
  // No console has been saved here: these keys go into RetroArch's own config file and not into a
  // fragment.
  ensure_retroarch_globals();
  EXPECT_EQ(read_file(world.env.retroarch_cfg()),
            "video_windowed_fullscreen = \"true\"\r\nvideo_fullscreen = \"true\"\r\n"
            "video_refresh_rate = \"144.000000\"\r\nvideo_black_frame_insertion = \"0\"\r\n"
            "video_bfi_dark_frames = \"0\"\r\n");
}

}  // namespace
}  // namespace lumetra::graphics
