// Finding installed emulators and remembering their paths.
#include <nlohmann/json.hpp>

#include "lumetra/config/config.hpp"
#include "lumetra/emulators/config_paths.hpp"
#include "lumetra/emulators/emulators.hpp"
#include "platform/exe_search.hpp"
#include "platform/profile.hpp"
#include "util/paths.hpp"

namespace lumetra::emulators {

namespace fs = std::filesystem;

namespace {

// Install folders first (each root, each folder name, each executable name), then the
// program search path.
std::optional<fs::path> search(const platform::Profile& profile,
                               const platform::KnownEmulator& row) {
  // The first hit wins, and the root weighs most: with folders F, G and executables x, y, the
  // order is root/F/x, root/F/y, root/G/x, root/G/y, and only then the next root.
  for (const auto& root : profile.program_dirs) {
    // An empty root would turn the candidate into a relative path, looked up from the current
    // directory.
    if (root.empty()) continue;
    for (const auto& folder : row.folders)
      for (const auto& exe : row.executables)
        if (auto candidate = util::u8path(root) / folder / exe; platform::file_exists(candidate))
          return candidate;
  }
  for (const auto& exe : row.executables)
    if (auto hit = platform::find_on_path(exe, profile.search_current_dir_first)) return hit;
  return std::nullopt;
}

}  // namespace

Json detect(bool force) {
  const auto profile = platform::current_profile();
  const Json config = config::load();
  // Starts from the stored map, so that a search without a hit leaves the old entry in place, even
  // with force.
  Json paths = config.contains("emulator_paths") && config["emulator_paths"].is_object()
                   ? config["emulator_paths"]
                   : Json::object();
  for (const auto& row : profile.known) {
    if (!force && emulator_installed(config, row.key)) continue;
    // Made absolute so that the stored path doesn't depend on the directory this program happened
    // to run in.
    if (auto found = search(profile, row)) paths[row.key] = fs::absolute(*found).string();
  }
  // Written on every call, also when the search found nothing new.
  config::update(Json{{"emulator_paths", paths}});
  return paths;
}

}  // namespace lumetra::emulators
