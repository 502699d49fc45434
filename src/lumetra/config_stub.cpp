// Temporary stand-in for the configuration store until its module lands.
#include <nlohmann/json.hpp>

#include "lumetra/config.hpp"
#include "util/fs.hpp"
#include "util/json_text.hpp"

namespace lumetra::config {

std::filesystem::path data_dir() {
  auto base = util::env_or("APPDATA", util::env_or("HOME", "."));
  auto dir = std::filesystem::path(base) / "Lumetra";
  std::filesystem::create_directories(dir / "cache" / "boxart");
  return dir;
}

std::filesystem::path config_path() { return data_dir() / "config.json"; }

const Json& defaults() {
  static const Json d = [] {
    Json j = Json::object();
    j["rom_folders"] = Json::array();
    j["emulator_paths"] = Json::object();
    j["core_dir"] = "";
    j["system_overrides"] = Json::object();
    j["custom_exes"] = Json::array();
    j["retroachievements"] = {{"username", ""}, {"api_key", ""}, {"password", ""},
                              {"token", ""},    {"hardcore", false}, {"enabled", false}};
    j["theme"] = {{"accent", "#00b3ff"}, {"wave", true}, {"bg", "aurora"}};
    j["sound"] = true;
    j["volume"] = {{"music", 0.7}, {"sfx", 0.7}};
    j["mic_id"] = "";
    j["account"] = Json::object();
    j["playtime"] = Json::object();
    j["play_count"] = Json::object();
    j["last_played"] = Json::object();
    return j;
  }();
  return d;
}

Json load() {
  Json doc = defaults();
  auto stored = util::parse_file(config_path().string());
  if (!stored || !stored->is_object()) return doc;
  for (auto& [k, v] : stored->items()) {
    if (doc.contains(k) && doc[k].is_object() && v.is_object()) {
      for (auto& [sk, sv] : v.items()) doc[k][sk] = sv;
    } else {
      doc[k] = v;
    }
  }
  return doc;
}

std::recursive_mutex& mutex() {
  static std::recursive_mutex m;
  return m;
}

void save(const Json& document) {
  std::lock_guard lock(mutex());
  util::atomic_write(config_path(), util::dumps_file(document));
}

Json update(const Json& patch) {
  std::lock_guard lock(mutex());
  Json doc = load();
  for (auto& [k, v] : patch.items()) {
    if (v.is_object() && doc.contains(k) && doc[k].is_object()) {
      for (auto& [sk, sv] : v.items()) doc[k][sk] = sv;
    } else {
      doc[k] = v;
    }
  }
  save(doc);
  return doc;
}

}  // namespace lumetra::config
