#pragma once
// Emulators: finding the installed ones, working out how each game starts (the launch plan),
// telling in advance what a game still needs (readiness), and starting it.
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/json.hpp"

namespace lumetra::emulators {

// System routing by system id.
bool is_dolphin_system(std::string_view system_id);   // DOLPHIN_NATIVE_SYSTEMS: gamecube, wii
bool is_flycast_system(std::string_view system_id);   // FLYCAST_NATIVE_SYSTEMS: atomiswave, dreamcast, naomi
// NATIVE: ps2 -> pcsx2, psx -> duckstation; empty for other systems.
std::string native_emulator(std::string_view system_id);

// Searches the known emulators and stores what it finds in emulator_paths (keys it does not
// know, and keys whose search finds nothing, keep their values). Without force, a key whose
// stored file still exists is not searched again. Returns the whole path map.
Json detect(bool force = false);

// The emulator key that runs a system, from routing alone.
std::string emulator_for_system(std::string_view system_id);

// The libretro core file of that stem in the core folder, or nullopt.
std::optional<std::filesystem::path> _core_path(const Json& config, const std::string& stem);

// Whether the configured RetroArch loads its cores from the distribution's folders (no
// core_dir, no cores folder beside it): those belong to the package manager, so cores come as
// the distribution's packages and are never downloaded.
bool cores_from_system(const Json& config);
// The distribution's package that provides the core of that stem, or with substitutes one of
// the cores the distribution ships in its place; empty when no package does.
std::string core_package(const std::string& stem, bool with_substitutes);

// How a game starts: the command line and the emulator it names, and why.
struct LaunchPlan {
  bool ok = false;
  std::vector<std::string> cmd;
  std::optional<std::string> emulator;  // none when no emulator fits the game
  std::string why;
  bool need_dolphin = false;            // Dolphin must be installed first
};

// The launch plan of a game record.
LaunchPlan resolve_launch(const Json& game);

// What a game needs before it can start.
struct Readiness {
  bool ready = false;
  bool need_retroarch = false;
  std::optional<std::string> need_core;  // the core to install, when one is missing
  std::string emulator;
  std::optional<bool> need_dolphin;      // told for Dolphin's systems only
  std::optional<bool> need_flycast;      // told for Flycast's systems only
  // For a missing core of a RetroArch whose cores come from the distribution's packages: the
  // package to install, empty when no package provides the core.
  std::optional<std::string> core_package;
  // Not ready, and an install would fix it.
  bool needs_setup() const;
};

Readiness readiness(const Json& game);

using CfgSettings = std::vector<std::pair<std::string, std::string>>;

// Sets the keys in a RetroArch-style configuration file: every line of a key is replaced, keys
// not in the file are appended, everything else stays. Written with CR LF line ends.
// Throws std::runtime_error when the file cannot be written.
void _update_cfg(const std::filesystem::path& path, const CfgSettings& settings);

// Held by every read-change-write of an emulator's configuration files, so that no two edits
// interleave.
std::recursive_mutex& emulator_files_mutex();

// The retroarch.cfg that the configured RetroArch reads; empty when RetroArch is not set.
std::filesystem::path retroarch_cfg(const Json& config);

// Carries the RetroAchievements account into RetroArch: ok and token (whether a login token
// was written), or ok false and error.
Json sync_retroachievements();

// Lets RetroArch run on, with sound, in borderless full screen while the overlay has the focus.
void _overlay_friendly_retroarch();

// The outcome of starting a game.
struct LaunchResult {
  enum class Kind { steam, program, rom, failure };
  Kind kind = Kind::failure;
  bool ok = false;
  std::string error;                     // why it failed
  std::vector<std::string> cmd;
  std::string emulator;
  std::string why;
  std::optional<int> pid;                // the started process, when there is one to watch
  std::optional<LaunchPlan> plan;        // the plan of a ROM that has no command line
  bool failed_with_cmd = false;          // a failure that names the command it tried
};

// Starts a game of the library.
LaunchResult launch(const std::string& game_id);

// The records as the routes answer them, keys in the order the interface has always seen.
Json to_json(const LaunchPlan& plan);
Json to_json(const Readiness& readiness);
Json to_json(const LaunchResult& result);

}  // namespace lumetra::emulators
