// Temporary stand-in for the configuration store until the real one is merged:
// reads and writes config.json in the data directory with no defaults.
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "lumetra/config.hpp"
#include "util/fs.hpp"
#include "util/json_text.hpp"

namespace lumetra::config {

std::filesystem::path data_dir() {
  const char* base = std::getenv("APPDATA");
  if (!base || !*base) base = std::getenv("HOME");
  auto dir = std::filesystem::path(base ? base : ".") / "Lumetra";
  std::error_code ec;
  std::filesystem::create_directories(dir / "cache" / "boxart", ec);
  return dir;
}

std::filesystem::path config_path() { return data_dir() / "config.json"; }

const Json& defaults() {
  static const Json empty = Json::object();
  return empty;
}

Json load() {
  auto parsed = util::parse_file(config_path().string());
  return parsed && parsed->is_object() ? *parsed : Json::object();
}

void save(const Json& document) {
  std::lock_guard lock(mutex());
  util::atomic_write(config_path(), util::dumps_file(document));
}

Json update(const Json& patch) {
  std::lock_guard lock(mutex());
  Json document = load();
  for (auto& [key, value] : patch.items()) document[key] = value;
  save(document);
  return document;
}

std::recursive_mutex& mutex() {
  static std::recursive_mutex m;
  return m;
}

}  // namespace lumetra::config
