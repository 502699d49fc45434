// Where libretro cores are found.
#include <nlohmann/json.hpp>

#include "lumetra/emulators/config_paths.hpp"
#include "lumetra/emulators/core_info.hpp"
#include "lumetra/emulators/emulators.hpp"
#include "lumetra/emulators/system_core.hpp"
#include "platform/core_packages.hpp"
#include "platform/exe_search.hpp"
#include "platform/profile.hpp"
#include "util/json_access.hpp"
#include "util/paths.hpp"

namespace lumetra::emulators {

namespace fs = std::filesystem;

// core_dir when set; else the cores folder beside RetroArch, or, where that folder does not
// exist, the distribution's core folders (a packaged RetroArch keeps its cores there).
std::vector<fs::path> core_folders(const platform::Profile& profile, const Json& config) {
  // A set core_dir is returned as it stands, without checking that it exists, and it replaces the
  // other folders instead of being tried before them.
  if (auto dir = util::text_member(config, "core_dir"); !dir.empty()) return {util::u8path(dir)};
  const auto retroarch = emulator_path(config, "retroarch");
  if (retroarch.empty()) return {};
  auto beside = util::u8path(retroarch).parent_path() / "cores";
  std::error_code ec;
  // The error_code overload doesn't throw, so a folder that can't be examined counts as missing.
  // When the profile names no distribution folders, the path beside RetroArch is returned even if
  // it isn't there, and the lookup in it then simply finds nothing.
  if (fs::is_directory(beside, ec) || profile.system_core_dirs.empty()) return {beside};
  std::vector<fs::path> folders;
  for (const auto& dir : profile.system_core_dirs) folders.emplace_back(dir);
  return folders;
}

// Repeats the tests of core_folders and must stay in step with them: it is true exactly when that
// function would return the distribution's folders.
bool cores_from_system(const Json& config) {
  const auto profile = platform::current_profile();
  if (profile.system_core_dirs.empty() || !util::text_member(config, "core_dir").empty()) return false;
  const auto retroarch = emulator_path(config, "retroarch");
  if (retroarch.empty()) return false;
  std::error_code ec;
  return !fs::is_directory(util::u8path(retroarch).parent_path() / "cores", ec);
}

std::string core_package(const std::string& stem, bool with_substitutes) {
  const auto profile = platform::current_profile();
  // The asked stem stays first, so its own package wins over a substitute's; substitutes follow in
  // the profile's order and the first one with a package ends the search.
  std::vector<std::string> stems{stem};
  if (with_substitutes)
    for (const auto& [usual, substitutes] : profile.core_substitutes)
      if (usual == stem) stems.insert(stems.end(), substitutes.begin(), substitutes.end());
  for (const auto& candidate : stems)
    if (auto package = platform::core_package_of(candidate); !package.empty()) return package;
  return {};
}

std::optional<fs::path> _core_path(const Json& config, const std::string& stem) {
  const auto profile = platform::current_profile();
  for (const auto& folder : core_folders(profile, config)) {
    // The suffix comes from the platform profile, so callers pass a bare stem such as "mgba".
    auto file = folder / (stem + profile.core_suffix);
    if (platform::file_exists(file)) return file;
  }
  return std::nullopt;
}

// The returned stem is that of the core really found, which may be a substitute's, so that the
// plan's text names the core that will run. Each substitute is looked for in all core folders
// before the next one is tried.
std::optional<SystemCore> _system_core(const Json& config, const std::string& stem) {
  if (auto path = _core_path(config, stem)) return SystemCore{stem, *path};
  for (const auto& [usual, substitutes] : platform::current_profile().core_substitutes) {
    if (usual != stem) continue;
    for (const auto& other : substitutes)
      if (auto path = _core_path(config, other)) return SystemCore{other, *path};
  }
  return std::nullopt;
}

}  // namespace lumetra::emulators
