// Interim configuration store (plain values, no credential protection) until the full store
// is in; same interface and file form.
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "lumetra/config.hpp"
#include "util/fs.hpp"
#include "util/json_text.hpp"

namespace lumetra::config {
namespace fs = std::filesystem;

fs::path data_dir() {
  std::string base = util::env_or("APPDATA", "");
  if (base.empty()) base = util::env_or("HOME", ".");
  fs::path dir = fs::path(base) / "Lumetra";
  fs::create_directories(dir / "cache" / "boxart");
  return dir;
}

fs::path config_path() { return data_dir() / "config.json"; }

const Json& defaults() {
  static const Json d = [] {
    Json j = Json::object();
    j["rom_folders"] = Json::array();
    j["emulator_paths"] = Json::object();
    j["core_dir"] = "";
    j["system_overrides"] = Json::object();
    j["scraper"] = Json{{"enabled", true}, {"source", "libretro"}};
    j["scan_steam"] = true;
    j["custom_exes"] = Json::array();
    j["retroachievements"] = Json{{"username", ""}, {"api_key", ""}, {"password", ""},
                                  {"token", ""},    {"hardcore", false}, {"enabled", false}};
    j["igdb"] = Json{{"client_id", ""}, {"client_secret", ""}};
    j["discord"] = Json{{"enabled", false}, {"client_id", ""}};
    j["theme"] = Json{{"accent", "#00b3ff"}, {"wave", true}, {"bg", "aurora"}};
    j["sound"] = true;
    j["volume"] = Json{{"music", 0.7}, {"sfx", 0.7}};
    j["mic_id"] = "";
    j["inbox_seen"] = 0;
    j["notif_seen"] = 0;
    j["onboarded"] = false;
    j["account"] = Json::object();
    j["home_shortcuts"] = Json::array();
    j["home_widgets"] = Json::array();
    j["home_dyn_widgets"] = Json::array();
    j["home_music"] = "";
    j["home_music_v"] = 0;
    j["game_custom"] = Json::object();
    j["playtime"] = Json::object();
    j["play_count"] = Json::object();
    j["last_played"] = Json::object();
    j["game_status"] = Json::object();
    j["controls"] = Json::object();
    j["controller_feeder"] = true;
    j["software_render"] = false;
    j["overlay_enabled"] = true;
    j["cloud_saves"] = true;
    j["last_system"] = "";
    return j;
  }();
  return d;
}

Json load() {
  Json doc = defaults();
  auto stored = util::parse_file(config_path().string());
  if (!stored || !stored->is_object()) return doc;
  for (auto& [key, value] : stored->items()) {
    auto it = doc.find(key);
    if (it != doc.end() && it->is_object() && value.is_object()) {
      for (auto& [sub, v] : value.items()) (*it)[sub] = v;
    } else {
      doc[key] = value;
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
  std::string error;
  if (!util::atomic_write(config_path(), util::dumps_file(document), &error))
    throw std::runtime_error(error);
}

Json update(const Json& patch) {
  std::lock_guard lock(mutex());
  Json doc = load();
  if (patch.is_object()) {
    for (auto& [key, value] : patch.items()) {
      auto it = doc.find(key);
      if (it != doc.end() && it->is_object() && value.is_object()) {
        for (auto& [sub, v] : value.items()) (*it)[sub] = v;
      } else {
        doc[key] = value;
      }
    }
  }
  save(doc);
  return doc;
}

}  // namespace lumetra::config
