// Temporary stand-in for the configuration store until it is merged.
#include <nlohmann/json.hpp>

#include "lumetra/config.hpp"
#include "util/fs.hpp"
#include "util/json_text.hpp"

namespace lumetra::config {

std::filesystem::path data_dir() {
  // APPDATA comes first, then HOME, then the current folder.
  const std::string base = util::env_or("APPDATA", util::env_or("HOME", "."));
  auto dir = std::filesystem::path(base) / "Lumetra";
  // Creates the data folder itself along the way, on each call, and throws when that fails.
  std::filesystem::create_directories(dir / "cache" / "boxart");
  return dir;
}

std::filesystem::path config_path() { return data_dir() / "config.json"; }

const Json& defaults() {
  static const Json d = Json{{"emulator_paths", Json::object()}, {"core_dir", ""},
                             {"system_overrides", Json::object()}, {"account", Json::object()}};
  return d;
}

// Recursive because update holds it while calling load and save, which lock it too.
std::recursive_mutex& mutex() {
  static std::recursive_mutex m;
  return m;
}

Json load() {
  std::lock_guard lock(mutex());
  // Stored top-level keys replace the defaults whole, without merging nested objects.
  Json document = defaults();
  if (auto stored = util::parse_file(config_path().string()); stored && stored->is_object())
    for (const auto& [key, value] : stored->items()) document[key] = value;
  return document;
}

void save(const Json& document) {
  std::lock_guard lock(mutex());
  util::atomic_write(config_path(), util::dumps_file(document));
}

Json update(const Json& patch) {
  // Held from load to save so that two updates cannot overwrite each other. A nested object in
  // patch replaces the stored one entirely.
  std::lock_guard lock(mutex());
  Json document = load();
  for (const auto& [key, value] : patch.items()) document[key] = value;
  save(document);
  return document;
}

}  // namespace lumetra::config
