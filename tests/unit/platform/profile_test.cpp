/*
 * Pins down the tables and paths that the Windows and Linux profiles build from an environment
 * lookup. The real environment is not touched: env_of wraps a small map, so both systems' profiles
 * can be checked on one machine. Some values are constants of the profile, while others come from
 * the lookup and may fall back to a default when it answers nothing. retroarch_cfg_path takes a
 * lookup of its own beside the finished profile, and the tests use that to vary the two
 * separately.
 */
#include <gtest/gtest.h>

#include <map>

#include "platform/profile.hpp"

namespace lumetra::platform {
namespace {

// The map is captured by value, so the lookup can outlive the call. A name that is not in it reads
// as empty, which is how the tests stand for an unset variable.
EnvLookup env_of(std::map<std::string, std::string> values) {
  return [values](const char* name) {
    auto it = values.find(name);
    return it == values.end() ? std::string() : it->second;
  };
}

// Returns a reference into p, so the profile has to be a named object that outlives its use. An
// unknown key throws and so fails the test with the key in the message.
const KnownEmulator& row(const Profile& p, const std::string& key) {
  for (const auto& r : p.known)
    if (r.key == key) return r;
  throw std::runtime_error("no row " + key);
}

TEST(WindowsProfile, HoldsTheWindowsNamesInSearchOrder) {
  const auto p = windows_profile(env_of({{"USERPROFILE", "C:\\Users\\ann"}}));
  ASSERT_EQ(p.known.size(), 5u);
  std::vector<std::string> keys;
  for (const auto& r : p.known) keys.push_back(r.key);
  // The whole list is compared because row looks up by key and would not notice a changed order.
  EXPECT_EQ(keys, (std::vector<std::string>{"retroarch", "dolphin", "pcsx2", "duckstation", "ppsspp"}));

  using V = std::vector<std::string>;
  EXPECT_EQ(row(p, "retroarch").executables, V{"retroarch.exe"});
  // The extra parentheses keep the comma within the braces from splitting the macro's arguments;
  // lists of one name do without them.
  EXPECT_EQ(row(p, "retroarch").folders, (V{"RetroArch", "RetroArch-Win64"}));
  EXPECT_EQ(row(p, "dolphin").executables, V{"Dolphin.exe"});
  EXPECT_EQ(row(p, "dolphin").folders, (V{"Dolphin-x64", "Dolphin"}));
  EXPECT_EQ(row(p, "pcsx2").executables, (V{"pcsx2-qt.exe", "pcsx2.exe"}));
  EXPECT_EQ(row(p, "pcsx2").folders, (V{"PCSX2", "PCSX2-Qt"}));
  EXPECT_EQ(row(p, "duckstation").executables,
            (V{"duckstation-qt-x64-ReleaseLTCG.exe", "duckstation-qt.exe"}));
  EXPECT_EQ(row(p, "duckstation").folders, V{"DuckStation"});
  EXPECT_EQ(row(p, "ppsspp").executables, (V{"PPSSPPWindows64.exe", "PPSSPP.exe"}));
  EXPECT_EQ(row(p, "ppsspp").folders, V{"PPSSPP"});

  EXPECT_EQ(p.core_suffix, "_libretro.dll");
  EXPECT_TRUE(p.core_substitutes.empty());
  EXPECT_TRUE(p.system_core_dirs.empty());
  EXPECT_TRUE(p.search_current_dir_first);
  EXPECT_EQ(p.retroarch_config, RetroArchConfigPlace::BesideExecutable);
}

TEST(WindowsProfile, ProgramFoldersComeFromTheEnvironmentWithDefaults) {
  // With only USERPROFILE set, the two program folders take their defaults, while LOCALAPPDATA has
  // none and drops out: three entries here, four in the full case below.
  auto defaults = windows_profile(env_of({{"USERPROFILE", "C:\\Users\\ann"}}));
  EXPECT_EQ(defaults.program_dirs,
            (std::vector<std::string>{"C:\\Program Files", "C:\\Program Files (x86)",
                                      "C:\\Users\\ann"}));

  auto set = windows_profile(env_of({{"ProgramFiles", "D:\\Apps"},
                                     {"ProgramFiles(x86)", "D:\\Apps32"},
                                     {"LOCALAPPDATA", "C:\\Users\\ann\\AppData\\Local"},
                                     {"USERPROFILE", "C:\\Users\\ann"}}));
  EXPECT_EQ(set.program_dirs,
            (std::vector<std::string>{"D:\\Apps", "D:\\Apps32", "C:\\Users\\ann\\AppData\\Local",
                                      "C:\\Users\\ann"}));
}

TEST(WindowsProfile, RetroArchConfigLiesBesideTheExecutable) {
  const auto p = windows_profile(env_of({}));
  // Both lookups are empty, so the path can come only from the program's own. It has forward
  // slashes because std::filesystem on Linux does not split at backslashes.
  EXPECT_EQ(retroarch_cfg_path(p, "/games/RetroArch/retroarch.exe", env_of({})),
            std::filesystem::path("/games/RetroArch/retroarch.cfg"));
}

TEST(LinuxProfile, UsesTheDistributionsNames) {
  const auto p = linux_profile(env_of({{"HOME", "/home/ann"}}));
  using V = std::vector<std::string>;
  EXPECT_EQ(row(p, "retroarch").executables, V{"retroarch"});
  EXPECT_EQ(row(p, "dolphin").executables, V{"dolphin-emu"});
  // Only the first name is fixed for these two rows, so further names may follow it; for ppsspp
  // the name may stand anywhere in the list.
  EXPECT_EQ(row(p, "pcsx2").executables.front(), "pcsx2-qt");
  EXPECT_EQ(row(p, "duckstation").executables.front(), "duckstation-qt");
  EXPECT_NE(std::find(row(p, "ppsspp").executables.begin(), row(p, "ppsspp").executables.end(),
                      "PPSSPPSDL"),
            row(p, "ppsspp").executables.end());
  EXPECT_EQ(p.core_suffix, "_libretro.so");
  EXPECT_FALSE(p.search_current_dir_first);
  EXPECT_EQ(p.program_dirs, (V{"/opt", "/home/ann/Applications", "/home/ann"}));
}

TEST(LinuxProfile, CoresLieInTheMultiarchLibretroFolderUnlessOverridden) {
  const auto p = linux_profile(env_of({}));
  // The folder's name depends on the processor, so the exact path is expected only on x86-64;
  // elsewhere the list just has to hold something. The check also guards the call to front.
  ASSERT_FALSE(p.system_core_dirs.empty());
#if defined(__x86_64__)
  EXPECT_EQ(p.system_core_dirs.front(), "/usr/lib/x86_64-linux-gnu/libretro");
#endif
  const auto over = linux_profile(env_of({{"LUMETRA_SYSTEM_CORE_DIR", "/tmp/cores"}}));
  // The variable replaces the whole list and is not merely put in front of the system's folders.
  EXPECT_EQ(over.system_core_dirs, std::vector<std::string>{"/tmp/cores"});
}

TEST(LinuxProfile, RetroArchConfigIsTheUsersOwn) {
  const auto p = linux_profile(env_of({}));
  // The profile was built from an empty lookup, so the user's folder must come from the one passed
  // here. XDG_CONFIG_HOME wins over HOME when both are set.
  EXPECT_EQ(retroarch_cfg_path(p, "/usr/bin/retroarch",
                               env_of({{"XDG_CONFIG_HOME", "/x/cfg"}, {"HOME", "/home/ann"}})),
            std::filesystem::path("/x/cfg/retroarch/retroarch.cfg"));
  EXPECT_EQ(retroarch_cfg_path(p, "/usr/bin/retroarch", env_of({{"HOME", "/home/ann"}})),
            std::filesystem::path("/home/ann/.config/retroarch/retroarch.cfg"));
}

TEST(WindowsProfile, InstallsTheViGEmBusDriverSilentlyFromItsRelease) {
  const auto d = windows_profile(env_of({})).driver;
  EXPECT_EQ(d.release_repo, "ViGEmBus");
  // The tag and the file name below carry the same version, 1.22.0, so the two have to change
  // together.
  EXPECT_EQ(d.fallback_tag, "v1.22.0");
  EXPECT_EQ(d.fallback_asset, "ViGEmBus_1.22.0_x64_x86_arm64.exe");
  EXPECT_EQ(d.installer_file, "ViGEmBus_setup.exe");
  EXPECT_EQ(d.program, "");  // the downloaded installer itself
  EXPECT_EQ(d.args, (std::vector<std::string>{"/quiet", "/norestart"}));
  EXPECT_EQ(d.approve_message, "Installing \u2014 approve the Windows security prompt\u2026");
  EXPECT_EQ(d.declined_message, "Install cancelled \u2014 the Windows prompt was declined.");
}

TEST(LinuxProfile, MakesUinputAvailableToTheSeatsUserThroughTheShell) {
  const auto d = linux_profile(env_of({})).driver;
  EXPECT_EQ(d.release_repo, "");  // nothing to download
  EXPECT_EQ(d.program, "/bin/sh");
  // An assertion that stops the test, because both elements are indexed below.
  ASSERT_EQ(d.args.size(), 2u);
  EXPECT_EQ(d.args[0], "-c");
  const std::string& script = d.args[1];
  // Each text is searched for on its own, so the script may gain lines without a change here. set
  // -e ends the shell at a failing command, so a failed step is not hidden by a later one that
  // works. The rule's file is numbered 60 because the uaccess tag must be set before systemd's
  // 73-seat-late.rules acts on it.
  for (const char* step : {"set -e\n", "modprobe uinput\n", "/etc/modules-load.d/lumetra-uinput.conf",
                           "KERNEL==\"uinput\", SUBSYSTEM==\"misc\"", "TAG+=\"uaccess\"",
                           "/etc/udev/rules.d/60-lumetra-uinput.rules", "udevadm control --reload-rules",
                           "udevadm trigger"})
    EXPECT_NE(script.find(step), std::string::npos) << step;
  EXPECT_EQ(d.approve_message, "Installing \u2014 approve the system's authentication prompt\u2026");
  EXPECT_EQ(d.declined_message, "Install cancelled \u2014 the authentication prompt was declined.");
}

}  // namespace
}  // namespace lumetra::platform
