/*
 * Decides where emulators and cores live and keeps the emulator paths in the configuration.
 * Readers accept a missing or mistyped entry and answer with an empty path or a default folder;
 * the two writers hold the configuration's mutex from load to write, so that a change made under
 * that lock in between is not lost.
 */
#include "lumetra/downloader/folders.hpp"

#include <mutex>

#include <nlohmann/json.hpp>

#include "lumetra/config/config.hpp"
#include "util/paths.hpp"

namespace lumetra::downloader {

namespace fs = std::filesystem;

fs::path emu_root() {
  fs::path root = config::data_dir() / "emulators";
  fs::create_directories(root);
  return root;
}

fs::path ra_dir() { return emu_root() / "RetroArch"; }

fs::path core_dir(const Json& config) {
  // An explicit folder wins, then "cores" beside the configured RetroArch, then the default:
  // "/opt/ra/retroarch" gives "/opt/ra/cores".
  if (const auto it = config.find("core_dir"); it != config.end() && it->is_string() &&
                                               !it->get<std::string>().empty())
    return util::u8path(it->get<std::string>());
  if (const fs::path ra = stored_emulator(config, "retroarch"); !ra.empty())
    return ra.parent_path() / "cores";
  return ra_dir() / "cores";
}

fs::path core_dir() { return core_dir(config::load()); }

fs::path stored_emulator(const Json& config, const char* key) {
  const auto paths = config.find("emulator_paths");
  if (paths == config.end() || !paths->is_object()) return {};
  const auto it = paths->find(key);
  if (it == paths->end() || !it->is_string()) return {};
  // The path is returned as stored; whether the file exists is for the caller to check.
  return util::u8path(it->get<std::string>());
}

void store_emulator(const char* key, const fs::path& path) {
  std::lock_guard lock(config::mutex());
  // The whole object is copied and written back, which keeps the other emulators' paths.
  Json paths = config::load()["emulator_paths"];
  if (!paths.is_object()) paths = Json::object();
  paths[key] = path.string();
  config::update(Json{{"emulator_paths", paths}});
}

void forget_emulator(const char* key) {
  std::lock_guard lock(config::mutex());
  Json document = config::load();
  if (document["emulator_paths"].is_object()) document["emulator_paths"].erase(key);
  config::save(document);
}

}  // namespace lumetra::downloader
