// Start-up state, library maintenance (scan, user programs, home pins) and settings.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "lumetra/config/config.hpp"
#include "lumetra/customize/bg_image.hpp"
#include "lumetra/emulators/emulators.hpp"
#include "lumetra/library/library.hpp"
#include "lumetra/shell/hooks.hpp"
#include "lumetra/server/route_table.hpp"
#include "lumetra/systems/systems.hpp"
#include "lumetra/services/version.hpp"
#include "util/fs.hpp"
#include "util/utf8_text.hpp"

namespace lumetra::server {
namespace {

Json field(const Request& req, const char* key) {
  if (!req.body.is_object()) return nullptr;
  auto it = req.body.find(key);
  return it == req.body.end() ? Json(nullptr) : *it;
}

std::string string_field(const Request& req, const char* key) {
  const Json value = field(req, key);
  return value.is_string() ? value.get<std::string>() : std::string();
}

// JSON truth as the user interface means it: null, false, 0, "" and empty containers are false.
bool truthy(const Json& v) {
  if (v.is_null()) return false;
  if (v.is_boolean()) return v.get<bool>();
  if (v.is_number()) return v.get<double>() != 0;
  if (v.is_string()) return !v.get_ref<const std::string&>().empty();
  return !v.empty();
}

Json error_answer(const std::string& text) { return Json{{"ok", false}, {"error", text}}; }

// ---- features that plug in later; each answers its not-configured form today ----

// RetroAchievements profile status.
Json achievements_status(const Json& /*cfg*/) { return Json{{"connected", false}}; }

// Discord presence and the friends panel.
Json social_status(const Json& cfg) {
  const Json discord = cfg.value("discord", Json::object());
  Json friends = Json::array();
  if (discord.is_object()) {
    const Json list = discord.value("friends", Json::array());
    if (list.is_array()) {
      for (const auto& f : list) {
        if (!f.is_object()) continue;
        friends.push_back(Json{{"name", f.value("name", Json("?"))},
                               {"status", f.value("status", Json("offline"))},
                               {"playing", f.value("playing", Json(""))}});
      }
    }
  }
  const bool enabled = discord.is_object() && truthy(discord.value("enabled", Json(false)));
  return Json{{"enabled", enabled}, {"connected", false}, {"friends", std::move(friends)}};
}

// Emulator detection before a scan (paths already known and still present stay).
void detect_emulators_for_scan() { emulators::detect(false); }

// Carries the RetroAchievements account into RetroArch's configuration; the settings are
// stored whatever happens to RetroArch's file.
void sync_retroachievements(const Json& /*cfg*/) {
  try {
    emulators::sync_retroachievements();
  } catch (const std::exception&) {
  }
}

// ---- when games arrived ----

// added.json in the data folder maps each game id to the time (Unix seconds) of the scan that
// first found it, so Home can show what arrived last. Games a scan no longer finds drop out.
std::filesystem::path added_path() { return config::data_dir() / "added.json"; }

Json load_added() {
  const auto text = util::read_file(added_path());
  if (!text) return Json::object();
  Json added = Json::parse(*text, nullptr, false);
  return added.is_object() ? added : Json::object();
}

void note_added(const Json& index) {
  const Json before = load_added();
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  Json after = Json::object();
  const Json games = index.is_object() ? index.value("games", Json::array()) : Json::array();
  for (const auto& game : games) {
    if (!game.is_object() || !game.contains("id") || !game["id"].is_string()) continue;
    const auto& id = game["id"].get_ref<const std::string&>();
    auto it = before.find(id);
    after[id] = it != before.end() && it->is_number() ? *it : Json(now);
  }
  util::atomic_write(added_path(), after.dump());
}

// The ids of the games that arrived last, newest first; games of one scan keep index order.
Json recently_added(const Json& games, std::size_t limit) {
  const Json added = load_added();
  std::vector<std::pair<std::int64_t, std::string>> found;
  if (games.is_array()) {
    for (const auto& game : games) {
      if (!game.is_object() || !game.contains("id") || !game["id"].is_string()) continue;
      auto it = added.find(game["id"].get_ref<const std::string&>());
      if (it != added.end() && it->is_number())
        found.emplace_back(it->get<std::int64_t>(), game["id"].get<std::string>());
    }
  }
  std::stable_sort(found.begin(), found.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  Json ids = Json::array();
  for (std::size_t i = 0; i < found.size() && i < limit; ++i) ids.push_back(found[i].second);
  return ids;
}

// ---- routes ----

Response state(const Request&) {
  const Json cfg = config::load();
  Json index = library::load_index(cfg);
  Json answer = Json::object();
  answer["version"] = VERSION;
  answer["config"] = cfg;
  answer["systems"] = std::move(index["systems"]);
  answer["games"] = std::move(index["games"]);
  answer["recently_added"] = recently_added(answer["games"], 24);
  answer["emulators"] = cfg.value("emulator_paths", Json::object());
  answer["retroachievements"] = achievements_status(cfg);
  answer["social"] = social_status(cfg);
  return json_response(answer);
}

Response systems_catalog(const Request&) {
  Json catalog = Json::array();
  for (const auto& system : systems::SYSTEMS()) catalog.push_back(system.to_dict());
  return json_response(Json{{"catalog", std::move(catalog)}});
}

Response scan(const Request& req) {
  const Json folders = field(req, "folders");
  if (folders.is_array() && !folders.empty()) config::update(Json{{"rom_folders", folders}});
  detect_emulators_for_scan();
  Json index = library::scan();
  note_added(index);
  // folders that are not there, so the user interface can tell them from empty ones
  Json missing = Json::array();
  const Json rom_folders = config::load().value("rom_folders", Json::array());
  if (rom_folders.is_array()) {
    for (const auto& folder : rom_folders) {
      std::error_code ec;
      if (folder.is_string() && !std::filesystem::is_directory(folder.get<std::string>(), ec))
        missing.push_back(folder);
    }
  }
  index["missing_folders"] = std::move(missing);
  return json_response(index);
}

Response pick_exe(const Request&) {
  const shell::PickExeHook hook = shell::pick_exe_hook();
  if (!hook) return json_response(error_answer("no picker (run the desktop app)"), 400);
  try {
    return json_response(Json{{"ok", true}, {"path", hook()}});
  } catch (const std::exception& e) {
    return json_response(error_answer(e.what()), 500);
  }
}

Response add_exe(const Request& req) {
  std::string path = util::trim_space(string_field(req, "path"));
  const auto first = path.find_first_not_of('"');
  path = first == std::string::npos ? std::string() : path.substr(first, path.find_last_not_of('"') - first + 1);
  std::error_code ec;
  if (path.empty() || !std::filesystem::exists(path, ec))
    return json_response(error_answer("that file doesn't exist"), 400);

  std::string name = util::trim_space(string_field(req, "name"));
  if (name.empty()) name = library::program_name_from_path(path);
  const std::string id = library::custom_exe_id(path);
  const Json entry = Json{{"id", id}, {"name", name}, {"path", path}};
  {
    std::lock_guard lock(config::mutex());
    Json exes = Json::array();
    const Json stored = config::load().value("custom_exes", Json::array());
    if (stored.is_array())
      for (const auto& e : stored)
        if (!(e.is_object() && e.value("id", Json()) == Json(id))) exes.push_back(e);
    exes.push_back(entry);
    config::update(Json{{"custom_exes", std::move(exes)}});
  }
  library::add_custom_game(entry);
  return json_response(Json{{"ok", true}, {"id", id}, {"name", name}});
}

Response remove_exe(const Request& req) {
  const Json id = field(req, "id");
  {
    std::lock_guard lock(config::mutex());
    Json exes = Json::array();
    const Json stored = config::load().value("custom_exes", Json::array());
    if (stored.is_array())
      for (const auto& e : stored)
        if (!(e.is_object() && e.value("id", Json()) == id)) exes.push_back(e);
    config::update(Json{{"custom_exes", std::move(exes)}});
  }
  if (id.is_string()) library::remove_custom_game(id.get<std::string>());
  return json_response(Json{{"ok", true}});
}

Response shortcut(const Request& req) {
  const Json game_id = field(req, "game_id");
  if (!truthy(game_id)) return json_response(error_answer("game_id required"), 400);
  const Json action_value = field(req, "action");
  const std::string action =
      action_value.is_null() ? "toggle" : action_value.is_string() ? action_value.get<std::string>() : "";
  Json pins;
  {
    std::lock_guard lock(config::mutex());
    const Json stored = config::load().value("home_shortcuts", Json::array());
    pins = stored.is_array() ? stored : Json::array();
    bool present = false;
    for (const auto& p : pins) present = present || p == game_id;
    if (action == "add" || (action == "toggle" && !present)) {
      if (!present) pins.push_back(game_id);
    } else if (action == "remove" || (action == "toggle" && present)) {
      Json kept = Json::array();
      for (const auto& p : pins)
        if (p != game_id) kept.push_back(p);
      pins = std::move(kept);
    }
    config::update(Json{{"home_shortcuts", pins}});
  }
  bool pinned = false;
  for (const auto& p : pins) pinned = pinned || p == game_id;
  return json_response(Json{{"ok", true}, {"home_shortcuts", pins}, {"pinned", pinned}});
}

Response set_config(const Request& req) {
  Json patch = req.body.is_object() ? req.body : Json::object();
  if (auto ra = patch.find("retroachievements"); ra != patch.end() && ra->is_object() &&
                                                 ra->contains("password"))
    (*ra)["token"] = "";  // a new password means a new login token
  if (auto theme = patch.find("theme"); theme != patch.end() && theme->is_object()) {
    auto bg = theme->find("bgImage");
    if (bg != theme->end() && bg->is_string() &&
        bg->get_ref<const std::string&>().rfind("data:", 0) == 0)
      *bg = customize::set_bg_image(bg->get_ref<const std::string&>());
  }
  const Json merged = config::update(patch);
  if (patch.contains("retroachievements")) sync_retroachievements(merged);
  return json_response(merged);
}

}  // namespace

void add_library_routes(Routes& routes) {
  routes.get("/api/state", state);
  routes.get("/api/systems", systems_catalog);
  routes.post("/api/scan", scan);
  routes.get("/api/scan_progress", [](const Request&) {
    const auto progress = library::scan_progress();
    Json answer = Json::object();
    answer["running"] = progress.running;
    answer["files"] = progress.files;
    answer["games"] = progress.games;
    return json_response(answer);
  });
  routes.post("/api/pick_exe", pick_exe);
  routes.post("/api/add_exe", add_exe);
  routes.post("/api/remove_exe", remove_exe);
  routes.post("/api/shortcut", shortcut);
  routes.post("/api/config", set_config);
}

}  // namespace lumetra::server
