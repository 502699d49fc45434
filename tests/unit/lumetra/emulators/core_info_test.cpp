// RetroArch's user configuration started from the distribution's skeleton, and the core
// information files that tell whether a core can play online.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include <nlohmann/json.hpp>

#include "lumetra/controllers/writers.hpp"
#include "lumetra/emulators/core_info.hpp"
#include "lumetra/emulators/emulators.hpp"
#include "support/emulator_env.hpp"

namespace lumetra::emulators {
namespace {

namespace fs = std::filesystem;
using testing::EmulatorEnv;
using testing::read_file;

// The comment line shows whether the text is carried over whole and not just its keys.
// pause_nonactive is "true" here because the overlay writer has to turn it to "false".
const char* kSkeleton =
    "# the distribution's settings\n"
    "libretro_directory = \"/usr/lib/x86_64-linux-gnu/libretro/\"\n"
    "libretro_info_path = \"/usr/share/libretro/info/\"\n"
    "pause_nonactive = \"true\"\n";

// Binary mode keeps the line ends exactly as given, which the comparisons of whole files below
// depend on.
void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Every writer of RetroArch's user configuration starts a missing one from the skeleton, so
// that RetroArch still finds its cores and their information files.
TEST(SeedRetroArchCfg, EveryWriterStartsANewUserConfigurationFromTheSkeleton) {
  // The writers are wrapped to share one signature. The controller writer is the one that needs
  // the program's path, so the other two ignore it.
  const std::vector<std::pair<const char*, std::function<void(const fs::path&)>>> writers{
      {"achievements login", [](const fs::path&) { sync_retroachievements(); }},
      {"overlay settings", [](const fs::path&) { _overlay_friendly_retroarch(); }},
      {"controller bindings", [](const fs::path& exe) { controllers::_write_retroarch(Json::object(), exe); }},
  };
  for (const auto& [name, writer] : writers) {
    // Each writer gets a new environment. In a shared one the second writer would find the file
    // made by the first, and the seeding would not be tested again.
    EmulatorEnv env;
    write(env.skeleton_cfg(), kSkeleton);
    const auto exe = env.fake_emulator(env.bin() / "retroarch");
    env.configure(Json{{"emulator_paths", {{"retroarch", exe.string()}}}});
    writer(exe);
    const std::string text = read_file(env.retroarch_cfg());
    EXPECT_NE(text.find("libretro_directory = \"/usr/lib/x86_64-linux-gnu/libretro/\""), std::string::npos)
        << name << ":\n" << text;
    EXPECT_NE(text.find("libretro_info_path = \"/usr/share/libretro/info/\""), std::string::npos) << name;
    EXPECT_NE(text.find("# the distribution's settings"), std::string::npos) << name;
    // The setting has to be changed where it stands. Looking for the old value as well catches a
    // writer that merely appends a second line and leaves "true" in the file.
    if (std::string(name) == "overlay settings") {
      EXPECT_NE(text.find("pause_nonactive = \"false\""), std::string::npos) << text;
      EXPECT_EQ(text.find("pause_nonactive = \"true\""), std::string::npos) << text;
    }
  }
}

// Three cases where nothing may be seeded: a user file that exists, a configuration under the
// Windows profile, and a missing skeleton.
TEST(SeedRetroArchCfg, AnExistingConfigurationOrAPortableOneIsNeverSeeded) {
  EmulatorEnv env;
  write(env.skeleton_cfg(), kSkeleton);
  write(env.retroarch_cfg(), "video_driver = \"gl\"\n");
  seed_retroarch_cfg(env.retroarch_cfg());
  EXPECT_EQ(read_file(env.retroarch_cfg()), "video_driver = \"gl\"\n");

  const auto portable = env.root() / "RetroArch" / "retroarch.cfg";
  // The skeleton is still there at this point, so the absent file shows the effect of the profile
  // and not of a missing source.
  seed_retroarch_cfg(platform::windows_profile(platform::process_env), portable);
  EXPECT_FALSE(fs::exists(portable));

  // The user file must go as well, or its mere existence would stop the seeding before the
  // skeleton is looked for. Afterwards not even an empty file may be left behind.
  fs::remove(env.retroarch_cfg());
  fs::remove(env.skeleton_cfg());  // no skeleton: nothing to start from
  seed_retroarch_cfg(env.retroarch_cfg());
  EXPECT_FALSE(fs::exists(env.retroarch_cfg()));
}

// A core counts as unable to play online when its information says so: savestate is "false", or
// savestate_features names a level below "deterministic". Missing keys count in its favour, so a
// file with nothing but a display name still gives true.
TEST(CoreInfo, TellsWhichCoresRetroArchLetsPlayOnline) {
  const struct {
    const char* info;
    bool online;
  } cases[] = {
      {"savestate = \"true\"\nsavestate_features = \"deterministic\"\n", true},
      {"savestate = \"true\"\nsavestate_features = \"serialized\"\n", false},
      {"savestate = \"true\"\nsavestate_features = \"basic\"\n", false},
      {"savestate = \"false\"\n", false},
      {"savestate = \"true\"\n", true},
      {"display_name = \"Quiet\"\n", true},
  };
  testing::TempDir dir;
  for (const auto& c : cases) {
    const auto info = read_core_info(dir.write("x_libretro.info", c.info));
    // An ASSERT, because the next line dereferences the result.
    ASSERT_TRUE(info);
    EXPECT_EQ(netplay_capable(*info), c.online) << c.info;
  }
  // The Windows line ends must not stick to the values. The extensions are split at the bar,
  // trimmed and put in lower case, so "NES|fds| unf" becomes nes, fds and unf.
  const auto info = read_core_info(dir.write("y_libretro.info",
                                             "display_name = \"Nintendo - NES (Y)\"\r\n"
                                             "supported_extensions = \"NES|fds| unf\"\r\n"));
  ASSERT_TRUE(info);
  EXPECT_EQ(info->display_name, "Nintendo - NES (Y)");
  EXPECT_EQ(info->extensions, (std::vector<std::string>{"nes", "fds", "unf"}));
  // A missing file gives an empty result, which is different from a file that exists but lacks the
  // keys.
  EXPECT_FALSE(read_core_info(dir.path() / "missing.info"));
}

// The places are filled from the least to the most preferred: first none, then beside the core,
// then the configured folder. Each step has to change the answer for the same core, so an earlier
// result must not be kept.
TEST(CoreInfo, IsReadWhereRetroArchLooksForIt) {
  EmulatorEnv env;
  const auto exe = env.fake_emulator(env.bin() / "retroarch");
  env.configure(Json{{"emulator_paths", {{"retroarch", exe.string()}}}});
  const auto core = env.touch(env.system_cores() / "fceumm_libretro.so");
  const Json config{{"emulator_paths", {{"retroarch", exe.string()}}}};
  EXPECT_FALSE(core_info(config, core));

  // beside the core (the relocated distribution folder keeps its information files there)
  write(env.system_cores() / "fceumm_libretro.info", "display_name = \"Beside\"\n");
  ASSERT_TRUE(core_info(config, core));
  EXPECT_EQ(core_info(config, core)->display_name, "Beside");

  // the folder RetroArch's own configuration names comes first
  write(env.root() / "info" / "fceumm_libretro.info", "display_name = \"Configured\"\n");
  // The file beside the core is still there, so "Configured" can win by precedence alone.
  write(env.retroarch_cfg(), "libretro_info_path = \"" + (env.root() / "info").string() + "\"\n");
  EXPECT_EQ(core_info(config, core)->display_name, "Configured");
  // The information file now lies in the same folder as the core, but the listing must hold the
  // core alone. The stem loses both the extension and the _libretro suffix.
  EXPECT_EQ(installed_cores(config), (std::vector<fs::path>{core}));
  EXPECT_EQ(core_stem(core), "fceumm");
}

// Debian's own information files: Nestopia's save states are "serialized", which RetroArch
// 1.14 refuses for netplay; mGBA's are deterministic.
TEST(CoreInfo, DebiansNestopiaCannotPlayOnlineAndMgbaCan) {
  // Both files come from the machine's own package, so the test is skipped unless both exist. The
  // dereferences below rely on this check.
  const fs::path info = "/usr/share/libretro/info";
  if (!fs::exists(info / "nestopia_libretro.info") || !fs::exists(info / "mgba_libretro.info"))
    GTEST_SKIP() << "libretro-core-info is not installed";
  EXPECT_FALSE(netplay_capable(*read_core_info(info / "nestopia_libretro.info")));
  EXPECT_TRUE(netplay_capable(*read_core_info(info / "mgba_libretro.info")));
}

}  // namespace
}  // namespace lumetra::emulators
