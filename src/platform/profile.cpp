/*
 * Builds the tables of names and paths for Windows and Linux, and works out from such a table
 * where an emulator's configuration and shaders lie. The builders and the path functions read the
 * environment through the EnvLookup they are given, so either profile can be built on either
 * system; the one-argument retroarch_cfg_path supplies the current profile and the process
 * environment itself. Nothing is kept between calls. Some path functions also probe the disk, so
 * their answer can change once a folder or marker file appears.
 */
#include "platform/profile.hpp"

#include <cstdlib>

#include "platform/desktop_env.hpp"
#include "util/paths.hpp"

namespace lumetra::platform {

namespace fs = std::filesystem;

namespace {

// An empty variable counts as unset, because the lookup returns an empty string for both. The
// fallback must not be null, since it is turned into a std::string.
std::string or_default(const EnvLookup& env, const char* name, const char* fallback) {
  auto value = env(name);
  return value.empty() ? fallback : value;
}

// Without HOME the result is "/", so paths built on it stay absolute: the user's configuration
// folder then becomes /.config.
std::string home_dir(const EnvLookup& env) { return or_default(env, "HOME", "/"); }

// The folder Debian-style distributions keep libretro cores in for this machine's architecture.
std::string multiarch_core_dir() {
#if defined(__x86_64__)
  // The compiler's target decides, not the running machine: a 32-bit x86 build takes the i386
  // folder even on a 64-bit system.
  return "/usr/lib/x86_64-linux-gnu/libretro";
#elif defined(__aarch64__)
  return "/usr/lib/aarch64-linux-gnu/libretro";
#elif defined(__i386__)
  return "/usr/lib/i386-linux-gnu/libretro";
#elif defined(__arm__)
  return "/usr/lib/arm-linux-gnueabihf/libretro";
#else
  return "/usr/lib/libretro";
#endif
}

}  // namespace

std::string process_env(const char* name) { return env_var(name); }

Profile windows_profile(const EnvLookup& env) {
  Profile p;
  p.os = "windows";
  p.known = {
      {"retroarch", {"retroarch.exe"}, {"RetroArch", "RetroArch-Win64"}},
      {"dolphin", {"Dolphin.exe"}, {"Dolphin-x64", "Dolphin"}},
      {"pcsx2", {"pcsx2-qt.exe", "pcsx2.exe"}, {"PCSX2", "PCSX2-Qt"}},
      {"duckstation",
       {"duckstation-qt-x64-ReleaseLTCG.exe", "duckstation-qt.exe"},
       {"DuckStation"}},
      {"ppsspp", {"PPSSPPWindows64.exe", "PPSSPP.exe"}, {"PPSSPP"}},
  };
  p.program_dirs.push_back(or_default(env, "ProgramFiles", "C:\\Program Files"));
  p.program_dirs.push_back(or_default(env, "ProgramFiles(x86)", "C:\\Program Files (x86)"));
  // This root has no fallback, so it is left out when unset; an empty entry would break the rule
  // that no install root is empty.
  if (auto local = env("LOCALAPPDATA"); !local.empty()) p.program_dirs.push_back(local);
  // Tries USERPROFILE, then HOME, then "/". The temporary string behind c_str() lives until this
  // statement ends, and or_default returns a string of its own, so no pointer outlasts its text.
  p.program_dirs.push_back(or_default(env, "USERPROFILE", home_dir(env).c_str()));
  p.search_current_dir_first = true;
  p.core_suffix = "_libretro.dll";
  p.retroarch_config = RetroArchConfigPlace::BesideExecutable;
  // Designated initialisers must follow the order in which Packages declares its members, here and
  // in linux_profile, so a new field has to be inserted at its declared position.
  p.packages = {
      .ra_archive = "/stable/{ver}/windows/x86_64/RetroArch.7z",
      .ra_exe = "retroarch.exe",
      .core_archive = "/nightly/windows/x86_64/latest/{core}_libretro.dll.zip",
      .sevenzip_fixed = {"C:\\Program Files\\7-Zip\\7z.exe",
                         "C:\\Program Files (x86)\\7-Zip\\7z.exe"},
      .sevenzip_on_path = {"7z.exe", "7za.exe", "7zr.exe"},
      .sevenzip_fetch = "7zr.exe",
      .sevenzip_package = "",
      .dolphin_exe = "Dolphin.exe",
      .flycast_exe = "flycast.exe",
      .flycast_asset_prefix = "",
      .flycast_asset_skip = {"linux-", "macos-"},
      .exe_format = ExeFormat::PE,
      .names_ignore_case = true,
      .mark_executable = false,
  };
  // The release fields are filled and program is empty; linux_profile does the reverse and runs a
  // shell script without any download.
  p.driver = {
      .release_repo = "ViGEmBus",
      .fallback_tag = "v1.22.0",
      .fallback_asset = "ViGEmBus_1.22.0_x64_x86_arm64.exe",
      .installer_file = "ViGEmBus_setup.exe",
      .program = "",
      .args = {"/quiet", "/norestart"},
      .approve_message = "Installing \u2014 approve the Windows security prompt\u2026",
      .declined_message = "Install cancelled \u2014 the Windows prompt was declined.",
  };
  return p;
}

// Loads uinput, keeps it loaded after a reboot and lets the logged-in user at the seat write it.
constexpr const char* UINPUT_SETUP_SCRIPT =
    "set -e\n"
    "modprobe uinput\n"
    "printf '%s\\n' uinput > /etc/modules-load.d/lumetra-uinput.conf\n"
    "printf '%s\\n' 'KERNEL==\"uinput\", SUBSYSTEM==\"misc\", OPTIONS+=\"static_node=uinput\", "
    "TAG+=\"uaccess\"' > /etc/udev/rules.d/60-lumetra-uinput.rules\n"
    "udevadm control --reload-rules\n"
    "udevadm trigger --subsystem-match=misc --sysname-match=uinput\n";

Profile linux_profile(const EnvLookup& env) {
  Profile p;
  p.os = "linux";
  p.known = {
      {"retroarch", {"retroarch"}, {"RetroArch", "RetroArch-Linux-x86_64", "retroarch"}},
      {"dolphin", {"dolphin-emu"}, {"Dolphin-x64", "Dolphin", "dolphin-emu"}},
      {"pcsx2", {"pcsx2-qt", "pcsx2"}, {"PCSX2", "PCSX2-Qt", "pcsx2"}},
      {"duckstation", {"duckstation-qt", "duckstation-nogui"}, {"DuckStation", "duckstation"}},
      {"ppsspp", {"PPSSPPSDL", "PPSSPPQt", "ppsspp"}, {"PPSSPP", "ppsspp"}},
  };
  const auto home = home_dir(env);
  // With HOME=/home/me the roots are /opt, /home/me/Applications and /home/me, searched in that
  // order.
  p.program_dirs = {"/opt", (util::u8path(home) / "Applications").string(), home};
  // the current folder is never searched for programs here: a hostile folder must not be able
  // to plant one
  p.search_current_dir_first = false;
  p.core_suffix = "_libretro.so";
  // The override replaces both standard folders instead of joining them, so cores installed there
  // drop out of the list.
  if (auto dir = env("LUMETRA_SYSTEM_CORE_DIR"); !dir.empty())
    p.system_core_dirs = {dir};
  else
    p.system_core_dirs = {multiarch_core_dir(), "/usr/lib/libretro"};
  p.retroarch_config = RetroArchConfigPlace::UserConfig;
  // a relocated core folder (a test's or a custom layout) keeps its information files beside
  // the cores
  if (auto dir = env("LUMETRA_SYSTEM_CORE_DIR"); !dir.empty())
    p.system_core_info_dirs = {dir};
  else
    p.system_core_info_dirs = {"/usr/share/libretro/info", "/usr/local/share/libretro/info"};
  if (auto skeleton = env("LUMETRA_RETROARCH_SKELETON"); !skeleton.empty())
    p.retroarch_skeleton_cfg = skeleton;
  else
    p.retroarch_skeleton_cfg = "/etc/retroarch.cfg";
  // Debian's libretro packages
  p.core_substitutes = {
      {"mesen", {"nestopia"}},
      {"snes9x", {"bsnes_mercury_balanced", "bsnes_mercury_performance", "bsnes_mercury_accuracy"}},
      {"mednafen_pce", {"mednafen_pce_fast"}},
      {"swanstation", {"mednafen_psx"}},
      {"melonds", {"desmume"}},
  };
  // There are no fixed 7-Zip paths and nothing to fetch here, so when none of the listed names is
  // on the search path, installing the 7zip package is what remains.
  p.packages = {
      .ra_archive = "/stable/{ver}/linux/x86_64/RetroArch.7z",
      .ra_exe = "RetroArch-Linux-x86_64.AppImage",
      .core_archive = "/nightly/linux/x86_64/latest/{core}_libretro.so.zip",
      .sevenzip_fixed = {},
      .sevenzip_on_path = {"7zz", "7z", "7za", "7zr"},
      .sevenzip_fetch = "",
      .sevenzip_package = "7zip",
      .dolphin_exe = "dolphin-emu",
      .flycast_exe = "flycast*.AppImage",
      .flycast_asset_prefix = "linux-",
      .flycast_asset_skip = {"macos-"},
      .exe_format = ExeFormat::ELF,
      .names_ignore_case = false,
      .mark_executable = true,
  };
  // the kernel's uinput device, loaded now and at every boot, writable by the user at the seat
  p.driver = {
      .release_repo = "",
      .fallback_tag = "",
      .fallback_asset = "",
      .installer_file = "",
      .program = "/bin/sh",
      .args = {"-c", UINPUT_SETUP_SCRIPT},
      .approve_message = "Installing \u2014 approve the system's authentication prompt\u2026",
      .declined_message = "Install cancelled \u2014 the authentication prompt was declined.",
  };
  return p;
}

// The environment matters only under the UserConfig rule. HOME=/home/me without XDG_CONFIG_HOME
// gives /home/me/.config/retroarch/retroarch.cfg, while XDG_CONFIG_HOME=/cfg gives
// /cfg/retroarch/retroarch.cfg. The file itself need not exist.
fs::path retroarch_cfg_path(const Profile& profile, const fs::path& exe, const EnvLookup& env) {
  if (profile.retroarch_config == RetroArchConfigPlace::BesideExecutable)
    return exe.parent_path() / "retroarch.cfg";
  auto base = env("XDG_CONFIG_HOME");
  const fs::path root = base.empty() ? util::u8path(home_dir(env)) / ".config" : util::u8path(base);
  return root / "retroarch" / "retroarch.cfg";
}

namespace {

// The error_code overload keeps a failed lookup from throwing; a path that cannot be examined
// counts as absent.
bool there(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

fs::path xdg_config_home(const EnvLookup& env) {
  auto base = env("XDG_CONFIG_HOME");
  return base.empty() ? util::u8path(home_dir(env)) / ".config" : util::u8path(base);
}

}  // namespace

std::vector<ConfigFile> retroarch_binding_cfgs(const Profile& profile, const fs::path& exe,
                                               const EnvLookup& env) {
  if (profile.retroarch_config == RetroArchConfigPlace::UserConfig)
    return {{retroarch_cfg_path(profile, exe, env), true}};
  // The file beside the executable is listed whether or not it exists, so the result is never
  // empty.
  std::vector<ConfigFile> files{{exe.parent_path() / "retroarch.cfg", false}};
  if (auto appdata = env("APPDATA"); !appdata.empty()) {
    const fs::path folder = util::u8path(appdata) / "RetroArch";
    // The folder alone is enough: its retroarch.cfg is listed even before that file has been
    // written.
    if (there(folder / "retroarch.cfg") || there(folder))
      files.push_back({folder / "retroarch.cfg", false});
  }
  return files;
}

fs::path dolphin_config_dir(const Profile& profile, const fs::path& exe, const EnvLookup& env) {
  const auto beside = exe.parent_path();
  // These markers are tested before the operating system, so a portable install wins on both. With
  // portable.txt alone, the returned User/Config may not exist yet.
  if (there(beside / "portable.txt") || there(beside / "User")) return beside / "User" / "Config";
  if (profile.os == "windows") {
    auto home = env("USERPROFILE");
    if (home.empty()) home = home_dir(env);
    return util::u8path(home) / "Documents" / "Dolphin Emulator" / "Config";
  }
  // the legacy folder wins when it is there, as Dolphin itself decides
  const fs::path legacy = util::u8path(home_dir(env)) / ".dolphin-emu";
  // The legacy layout has a Config subfolder and the newer one does not:
  // /home/me/.dolphin-emu/Config against /home/me/.config/dolphin-emu.
  if (there(legacy)) return legacy / "Config";
  return xdg_config_home(env) / "dolphin-emu";
}

fs::path flycast_config_dir(const Profile& profile, const fs::path& exe, const EnvLookup& env) {
  const auto beside = exe.parent_path();
  // Windows gets the executable's folder even without emu.cfg in it; elsewhere that file must
  // already be there, or the user's configuration folder is chosen.
  if (profile.os == "windows" || there(beside / "emu.cfg")) return beside;
  return xdg_config_home(env) / "flycast";
}

// Returns candidates without looking at the disk, so callers must expect folders that do not
// exist. The install's own shaders come first, then, outside Windows, the user's and the system's,
// which makes four entries against one on Windows.
std::vector<fs::path> shader_roots(const Profile& profile, const fs::path& exe, const EnvLookup& env) {
  std::vector<fs::path> roots{exe.parent_path() / "shaders" / "shaders_slang"};
  if (profile.os != "windows") {
    roots.push_back(xdg_config_home(env) / "retroarch" / "shaders" / "shaders_slang");
    roots.push_back("/usr/share/libretro/shaders/shaders_slang");
    roots.push_back("/usr/local/share/libretro/shaders/shaders_slang");
  }
  return roots;
}

fs::path retroarch_cfg_path(const fs::path& exe) {
  return retroarch_cfg_path(current_profile(), exe, process_env);
}

}  // namespace lumetra::platform
