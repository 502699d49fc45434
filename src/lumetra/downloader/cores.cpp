/*
 * Works out which emulator cores the library's systems need and installs those that are missing.
 * core_of_system makes the choice for needed_cores and core_for_game alike. install_cores takes
 * core names and, for each one not yet present, either downloads and unpacks it through
 * install_one or, when RetroArch uses the system's cores, reports the package to install. A core
 * that fails is recorded with its reason and the loop goes on; progress is reported through _set
 * along the way.
 */
#include "lumetra/downloader/cores.hpp"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <set>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "lumetra/config/config.hpp"
#include "lumetra/downloader/fetch.hpp"
#include "lumetra/downloader/folders.hpp"
#include "lumetra/downloader/job.hpp"
#include "lumetra/downloader/packages.hpp"
#include "lumetra/services/services.hpp"
#include "lumetra/emulators/emulators.hpp"
#include "lumetra/wording/wording.hpp"
#include "platform/profile.hpp"
#include "lumetra/downloader/outside.hpp"
#include "util/zip.hpp"
#include "util/json_access.hpp"

namespace lumetra::downloader {

namespace fs = std::filesystem;

namespace {

// The override's core for the system, else its default core; empty when it has none.
std::string core_of_system(const Json& config, const std::string& system) {
  // An override without a core, or with an empty one, does not block the default: the search falls
  // through to system_default_core.
  const auto overrides = config.find("system_overrides");
  if (overrides != config.end() && overrides->is_object()) {
    const auto entry = overrides->find(system);
    if (entry != overrides->end())
      if (auto core = util::text_member(*entry, "core"); !core.empty()) return core;
  }
  return system_default_core(system);
}

// Signals failure by throwing; install_cores turns the exception into a failed entry.
void install_one(const std::string& stem, const fs::path& folder) {
  // Checked before the name goes into a path and an address.
  if (!valid_core_stem(stem)) throw std::runtime_error("not a core name");
  const fs::path archive = folder / (stem + ".zip");
  _download(services::buildbot_url() + fill(packages().core_archive, "core", stem), archive, "core " + stem);
  const auto unpacked = util::zip::extract(archive, folder);
  std::error_code ec;
  // Removed before the result is looked at, so an archive that could not be unpacked does not stay
  // in the cores folder.
  fs::remove(archive, ec);
  if (!unpacked.ok)
    throw std::runtime_error(archive.filename().string() + " could not be unpacked: " + unpacked.error);
}

// A RetroArch of the distribution (no cores folder of its own beside it) loads its cores from
// the system's folders, which belong to the package manager: nothing is downloaded into them.
bool distribution_retroarch(const Json& config, const fs::path& folder) {
  std::error_code ec;
  return emulators::cores_from_system(config) && !fs::exists(folder, ec);
}

// Why a core of the distribution's RetroArch is not installed here, and what does it.
std::string package_reason(const std::string& package) {
  const std::string why = "this RetroArch takes its cores from the system's packages";
  return package.empty() ? why + ", and no package of the system provides this core"
                         : why + ": install " + package + " with the system's package manager";
}

}  // namespace

// Stricter than a file name needs to be: "mgba_libretro" passes, while a dot, a hyphen, an empty
// name or 65 characters fail.
bool valid_core_stem(const std::string& stem) {
  return !stem.empty() && stem.size() <= 64 &&
         std::all_of(stem.begin(), stem.end(), [](unsigned char c) {
           return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
         });
}

std::vector<std::string> needed_cores() {
  const Json config = config::load();
  const Json index = library_index();
  // A set, so two systems that share a core ask for it once; the result comes out sorted.
  std::set<std::string> cores;
  const auto systems_list = index.find("systems");
  if (systems_list != index.end() && systems_list->is_array())
    for (const auto& id : *systems_list)
      if (id.is_string())
        if (auto core = core_of_system(config, id.get<std::string>()); !core.empty())
          cores.insert(core);
  return {cores.begin(), cores.end()};
}

std::optional<std::string> core_for_game(const Json& game) {
  // A game whose system has neither an override nor a default core ends as nullopt.
  auto core = core_of_system(config::load(), util::text_member(game, "system"));
  if (core.empty()) return std::nullopt;
  return core;
}

CoreResult install_cores(const std::vector<std::string>& stems) {
  // failed, reasons and packages run in parallel: a failure adds one element to each. In packages,
  // nullopt means the failure was not about a package, and an empty string that no package
  // provides the core.
  CoreResult result;
  const Json config = config::load();
  const fs::path folder = core_dir(config);
  // Has to be settled before the folder is created: distribution_retroarch tests that the folder
  // is absent, so creating it first would make the answer false.
  const bool system_cores = distribution_retroarch(config, folder);
  if (!system_cores) fs::create_directories(folder);
  const std::size_t n = stems.size();
  for (std::size_t i = 0; i < n; ++i) {
    const std::string& stem = stems[i];
    const fs::path file = folder / (stem + platform::current_profile().core_suffix);
    std::error_code ec;
    // The name is validated first, so the disk is not asked about a path built from a malformed
    // one. Cores already present are counted as installed without a download.
    if (valid_core_stem(stem) &&
        (fs::is_regular_file(file, ec) || (system_cores && emulators::_core_path(config, stem)))) {
      result.installed.push_back(stem);
      continue;
    }
    if (system_cores) {
      const std::string package = emulators::core_package(stem, true);
      result.failed.push_back(stem);
      result.reasons.push_back(package_reason(package));
      result.packages.push_back(package);
      _set({.message = "Core " + stem + " failed: " + result.reasons.back()});
      continue;
    }
    // Counts finished items: the second of four cores shows 1 * 100 / 4 = 25, and 100 is not
    // reached here.
    _set({.stage = "cores", .message = "Core " + stem + "  (" + std::to_string(i + 1) + "/" + std::to_string(n) + ")", .pct = static_cast<int>(i * 100 / std::max<std::size_t>(1, n))});
    try {
      install_one(stem, folder);
      // An archive can unpack without error and still not contain the expected file, so the file
      // itself decides.
      if (fs::is_regular_file(file, ec)) {
        result.installed.push_back(stem);
      } else {
        result.failed.push_back(stem);
        result.reasons.push_back("the download held no " + file.filename().string());
        result.packages.push_back(std::nullopt);
      }
    } catch (const std::exception& e) {
      // The log gets the raw message, while the result carries the wording meant for the user.
      std::fprintf(stderr, "[setup] core %s failed: %s\n", stem.c_str(), e.what());
      result.failed.push_back(stem);
      result.reasons.push_back(wording::plain_transport(e.what()));
      result.packages.push_back(std::nullopt);
      _set({.message = "Core " + stem + " failed: " + result.reasons.back()});
      // Clears an archive left by a broken download. A malformed name also ends up in this handler
      // and must not be used to build a path to delete.
      if (valid_core_stem(stem)) fs::remove(folder / (stem + ".zip"), ec);
    }
  }
  return result;
}

}  // namespace lumetra::downloader
