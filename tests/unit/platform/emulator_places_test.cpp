// Where each profile finds the emulators' own files: portable installs beside the program, else
// the user's folders of each system.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "platform/profile.hpp"
#include "support/temp_dir.hpp"

namespace lumetra::platform {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// The lookup keeps its own copy of the map, so it stays valid after the caller's map is gone. A
// missing name gives an empty string, the same answer as a variable set to nothing.
EnvLookup env_of(std::map<std::string, std::string> values) {
  return [values](const char* name) {
    auto it = values.find(name);
    return it == values.end() ? std::string() : it->second;
  };
}

TEST(EmulatorPlaces, WindowsRetroArchBindingsGoBesideItAndIntoAppDataWhenThatFolderExists) {
  TempDir dir;
  const auto exe = dir.path() / "RetroArch" / "retroarch.exe";
  const auto env = env_of({{"APPDATA", (dir.path() / "Roaming").string()}});
  const auto p = windows_profile(env);
  // Roaming does not exist yet, so only the file beside the program is offered. The second call,
  // with the same profile and lookup, finds the new folder: the answer depends on the disk at the
  // time of the call.
  auto files = retroarch_binding_cfgs(p, exe, env);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].path, exe.parent_path() / "retroarch.cfg");
  EXPECT_FALSE(files[0].create_folder);
  fs::create_directories(dir.path() / "Roaming" / "RetroArch");
  files = retroarch_binding_cfgs(p, exe, env);
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[1].path, dir.path() / "Roaming" / "RetroArch" / "retroarch.cfg");
}

TEST(EmulatorPlaces, LinuxRetroArchBindingsGoIntoTheUsersConfigurationWhichMayBeCreated) {
  const auto env = env_of({{"HOME", "/home/ann"}});
  const auto files = retroarch_binding_cfgs(linux_profile(env), "/usr/bin/retroarch", env);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].path, fs::path("/home/ann/.config/retroarch/retroarch.cfg"));
  EXPECT_TRUE(files[0].create_folder);
}

TEST(EmulatorPlaces, DolphinKeepsItsConfigurationBesideAPortableInstallElseInTheUsersFolder) {
  TempDir dir;
  const auto home = dir.path() / "home";
  // One lookup serves both profiles: the Windows one reads USERPROFILE and the Linux one HOME.
  const auto env = env_of({{"USERPROFILE", home.string()}, {"HOME", home.string()}});
  const auto exe = dir.path() / "Dolphin-x64" / "Dolphin.exe";
  // From here on the order of steps matters, because each folder made below outranks the places
  // found before it.
  fs::create_directories(exe.parent_path());
  EXPECT_EQ(dolphin_config_dir(windows_profile(env), exe, env), home / "Documents" / "Dolphin Emulator" / "Config");
  EXPECT_EQ(dolphin_config_dir(linux_profile(env), exe, env), home / ".config" / "dolphin-emu");
  const auto xdg = env_of({{"HOME", home.string()}, {"XDG_CONFIG_HOME", (dir.path() / "xdg").string()}});
  EXPECT_EQ(dolphin_config_dir(linux_profile(xdg), exe, xdg), dir.path() / "xdg" / "dolphin-emu");
  fs::create_directories(home / ".dolphin-emu");  // the legacy folder wins when it is there
  // The legacy folder keeps its files in a Config subfolder, while the XDG places above are the
  // configuration folder themselves.
  EXPECT_EQ(dolphin_config_dir(linux_profile(xdg), exe, xdg), home / ".dolphin-emu" / "Config");
  // The legacy folder is still there, so the last line also shows that a User folder beside the
  // program beats it.
  fs::create_directories(exe.parent_path() / "User");
  EXPECT_EQ(dolphin_config_dir(windows_profile(env), exe, env), exe.parent_path() / "User" / "Config");
  EXPECT_EQ(dolphin_config_dir(linux_profile(env), exe, env), exe.parent_path() / "User" / "Config");
}

TEST(EmulatorPlaces, FlycastAndShaderFoldersFollowTheProfile) {
  TempDir dir;
  const auto env = env_of({{"HOME", "/home/ann"}});
  const auto exe = dir.path() / "FlycastDojo" / "flycast";
  fs::create_directories(exe.parent_path());
  // Windows answers the program's folder with no emu.cfg in it; Linux does so only once that file
  // exists, as the write below shows.
  EXPECT_EQ(flycast_config_dir(windows_profile(env), exe, env), exe.parent_path());
  EXPECT_EQ(flycast_config_dir(linux_profile(env), exe, env), fs::path("/home/ann/.config/flycast"));
  dir.write("FlycastDojo/emu.cfg", "[config]\n");
  EXPECT_EQ(flycast_config_dir(linux_profile(env), exe, env), exe.parent_path());

  const fs::path ra = "/opt/RetroArch/retroarch";
  // The roots are listed whether or not they exist on the machine running the test, with the one
  // beside the program first.
  EXPECT_EQ(shader_roots(windows_profile(env), ra, env), std::vector<fs::path>{"/opt/RetroArch/shaders/shaders_slang"});
  EXPECT_EQ(shader_roots(linux_profile(env), ra, env),
            (std::vector<fs::path>{"/opt/RetroArch/shaders/shaders_slang", "/home/ann/.config/retroarch/shaders/shaders_slang",
                                   "/usr/share/libretro/shaders/shaders_slang",
                                   "/usr/local/share/libretro/shaders/shaders_slang"}));
}

}  // namespace
}  // namespace lumetra::platform
