#pragma once
// The names that differ between operating systems: emulator executables and the folders they
// are installed in, libretro core files, where RetroArch keeps its configuration.
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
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

enum class ExeFormat { PE, ELF };

// What the installers fetch and which files they look for: the buildbot's archive paths,
// executable names, where 7-Zip may be found and the rule that tells a complete executable
// from a truncated one.
struct Packages {
  std::string ra_archive;    // below the buildbot, "{ver}" replaced by the version
  std::string ra_exe;        // file to find below the RetroArch folder after unpacking
  std::string core_archive;  // below the buildbot, "{core}" replaced by the core stem
  std::vector<std::string> sevenzip_fixed;    // absolute paths tried first
  std::vector<std::string> sevenzip_on_path;  // names looked up on the search path, in order
  std::string sevenzip_fetch;    // file fetched into the emulator root as a last resort; empty: never
  std::string sevenzip_package;  // package to install when no extractor exists and none is fetched
  std::string dolphin_exe;
  std::string flycast_exe;       // may hold one '*' standing for any run of characters
  std::string flycast_asset_prefix;  // the release asset to take starts with this ("" any)
  std::vector<std::string> flycast_asset_skip;  // prefixes of assets built for other systems
  ExeFormat exe_format = ExeFormat::PE;
  bool names_ignore_case = false;  // how the file system compares names
  bool mark_executable = false;    // unpacked programs need their execute bits set
};

// How the virtual-pad driver is put in place: on Windows an installer fetched from the driver
// project's latest release and run elevated; on Linux system commands run elevated.
struct DriverInstall {
  std::string release_repo;    // the driver's GitHub repository; empty: nothing is downloaded
  std::string fallback_tag;    // release taken when the lookup fails
  std::string fallback_asset;  // its installer
  std::string installer_file;  // the download's name in the emulator root
  std::string program;         // run elevated; empty: the downloaded installer
  std::vector<std::string> args;
  std::string approve_message;   // the job's message while the system's prompt waits
  std::string declined_message;  // the job's message when the user declined it
};

struct Profile {
  std::string os;                             // "windows" or "linux"
  std::vector<KnownEmulator> known;           // searched in this order
  std::vector<std::string> program_dirs;      // install roots, in search order, none empty
  bool search_current_dir_first = false;      // the program search looks in "." before PATH
  std::string core_suffix;                    // core file = stem + suffix
  std::vector<std::string> system_core_dirs;  // the distribution's core folders, tried last
  RetroArchConfigPlace retroarch_config = RetroArchConfigPlace::BesideExecutable;
  // The distribution's configuration that RetroArch copies into a user configuration it creates
  // (it names the core and core-information folders); empty or missing: none.
  std::string retroarch_skeleton_cfg;
  // The distribution's core-information folders (<stem>_libretro.info), tried last.
  std::vector<std::string> system_core_info_dirs;
  // Cores the distribution ships in place of a console's usual core that it does not package:
  // usual stem -> substitute stems, tried in order when the usual core is missing.
  std::vector<std::pair<std::string, std::vector<std::string>>> core_substitutes;
  Packages packages;  // what the installers fetch
  DriverInstall driver;  // the virtual-pad driver's installation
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

// Every RetroArch configuration file that carries the controller bindings, with whether its
// folder may be created (a user folder RetroArch itself makes on its first start) or must
// already exist (a portable install's folder).
struct ConfigFile {
  std::filesystem::path path;
  bool create_folder = false;
};
std::vector<ConfigFile> retroarch_binding_cfgs(const Profile& profile, const std::filesystem::path& exe,
                                               const EnvLookup& env);

// The folder Dolphin at exe keeps GCPadNew.ini, Dolphin.ini and GFX.ini in: User/Config beside
// a portable install (portable.txt or a User folder there), else the user's own place.
std::filesystem::path dolphin_config_dir(const Profile& profile, const std::filesystem::path& exe,
                                         const EnvLookup& env);
// The folder Flycast at exe keeps emu.cfg and mappings/ in.
std::filesystem::path flycast_config_dir(const Profile& profile, const std::filesystem::path& exe,
                                         const EnvLookup& env);
// Folders that may hold RetroArch's slang shader presets, in the order they are tried.
std::vector<std::filesystem::path> shader_roots(const Profile& profile, const std::filesystem::path& exe,
                                                const EnvLookup& env);

// The process environment as an EnvLookup.
std::string process_env(const char* name);

}  // namespace lumetra::platform
