#pragma once
// What RetroArch knows about its cores besides the core files: the user configuration it starts
// from, and each core's information file, which tells among other things whether the core's
// save states are exact enough for online play.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/profile.hpp"
#include "util/json.hpp"

namespace lumetra::emulators {

// The folders that may hold the cores, in the order they are tried: core_dir when set; else the
// cores folder beside RetroArch, or the distribution's core folders when that one is missing.
std::vector<std::filesystem::path> core_folders(const platform::Profile& profile, const Json& config);

// When the user's RetroArch configuration does not exist yet, starts it as RetroArch itself
// would on its first start: a copy of the distribution's skeleton, which names the core and
// core-information folders. Written before any of this program's own keys, so that a file it
// creates never hides the distribution's settings. Nothing happens when the file exists, the
// configuration lives beside a portable RetroArch, or there is no skeleton.
void seed_retroarch_cfg(const platform::Profile& profile, const std::filesystem::path& cfg);
void seed_retroarch_cfg(const std::filesystem::path& cfg);

// The fields of a core's information file (<stem>_libretro.info) that this program reads.
struct CoreInfo {
  std::filesystem::path file;
  std::string display_name;
  std::string savestate;           // "true", "false" or "" when the file does not say
  std::string savestate_features;  // "basic", "serialized", "deterministic" or ""
  std::vector<std::string> extensions;  // lower case, without the dot
};

// Reads an information file; nullopt when it cannot be read.
std::optional<CoreInfo> read_core_info(const std::filesystem::path& file);

// The information file of a core file: in the folder RetroArch's configuration names
// (libretro_info_path), beside the core, in the distribution's information folders, or in the
// info folder beside RetroArch; nullopt when there is none.
std::optional<CoreInfo> core_info(const Json& config, const std::filesystem::path& core);

// RetroArch plays online only with cores whose save states are deterministic: a core without
// save states, or with "basic" or "serialized" ones, is refused.
bool netplay_capable(const CoreInfo& info);

// Every core file in the core folders, sorted by name within each folder.
std::vector<std::filesystem::path> installed_cores(const Json& config);

// The core's stem: its file name without the extension and without "_libretro".
std::string core_stem(const std::filesystem::path& core);

}  // namespace lumetra::emulators
