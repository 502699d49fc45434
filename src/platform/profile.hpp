#pragma once
// The names that differ between operating systems: emulator executables and the folders they
// are installed in, libretro core files, where RetroArch keeps its configuration.
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace lumetra::platform {

struct KnownEmulator {
  std::string key;                        // emulator key of the configuration's path map
  std::vector<std::string> executables;   // file names, tried in order
  std::vector<std::string> folders;       // install folder names, tried in order
};

enum class RetroArchConfigPlace {
  BesideExecutable,  // retroarch.cfg in the executable's folder (portable Windows install)
  UserConfig,        // $XDG_CONFIG_HOME/retroarch/retroarch.cfg, else ~/.config/retroarch/
};

struct Profile {
  std::string os;                             // "windows" or "linux"
  std::vector<KnownEmulator> known;           // searched in this order
  std::vector<std::string> program_dirs;      // install roots, in search order, none empty
  bool search_current_dir_first = false;      // the program search looks in "." before PATH
  std::string core_suffix;                    // core file = stem + suffix
  std::vector<std::string> system_core_dirs;  // the distribution's core folders, tried last
  RetroArchConfigPlace retroarch_config = RetroArchConfigPlace::BesideExecutable;
};

// Reads one environment variable; empty when unset.
using EnvLookup = std::function<std::string(const char*)>;

// The Windows profile: the names the Windows builds of the emulators use.
Profile windows_profile(const EnvLookup& env);
// The Linux profile: the names distributions use for the same programs.
Profile linux_profile(const EnvLookup& env);
// The profile of the system this program runs on, from the process environment.
Profile current_profile();

// The RetroArch configuration file that RetroArch at exe reads, by the profile's rule.
std::filesystem::path retroarch_cfg_path(const Profile& profile, const std::filesystem::path& exe,
                                         const EnvLookup& env);
std::filesystem::path retroarch_cfg_path(const std::filesystem::path& exe);

// The process environment as an EnvLookup.
std::string process_env(const char* name);

}  // namespace lumetra::platform
