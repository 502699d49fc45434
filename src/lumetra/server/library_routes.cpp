// Start-up state, library maintenance (scan, user programs, home pins) and settings.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "lumetra/achievements/achievements.hpp"
#include "lumetra/config/cache.hpp"
#include "lumetra/config/config.hpp"
#include "lumetra/customize/apply.hpp"
#include "lumetra/customize/bg_image.hpp"
#include "lumetra/emulators/emulators.hpp"
#include "lumetra/library/index_file.hpp"
#include "lumetra/library/library.hpp"
#include "lumetra/shell/hooks.hpp"
#include "lumetra/server/request_rules.hpp"
#include "lumetra/server/route_table.hpp"
#include "lumetra/social/social.hpp"
#include "lumetra/systems/systems.hpp"
#include "lumetra/services/version.hpp"
#include "platform/files.hpp"
#include "util/fs.hpp"
#include "util/json_access.hpp"
#include "util/json_text.hpp"
#include "util/paths.hpp"
#include "util/utf8_text.hpp"

namespace lumetra::server {
namespace {

using util::truthy;
const Json& field(const Request& req, const char* key) { return util::member(req.body, key); }

// Whether a value the route takes as a path (a text, or a list or map of texts) holds a NUL
// or another control character: the operating system would cut or misread such a path.
bool unsafe_path(const Json& value) {
  if (value.is_string()) return has_control_characters(value.get_ref<const std::string&>());
  if (value.is_array() || value.is_object())
    for (const auto& item : value)
      if (item.is_string() && has_control_characters(item.get_ref<const std::string&>()))
        return true;
  return false;
}

Response unsafe_path_refusal() { return refusal(400, "control character in path"); }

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
  auto added = util::parse(*text);
  return added && added->is_object() ? std::move(*added) : Json::object();
}

// Calls fn with the id of each game of the index that has one, in index order.
template <typename Fn>
void each_game_id(const Json& index, Fn&& fn) {
  const auto games = index.is_object() ? index.find("games") : index.end();
  if (games == index.end() || !games->is_array()) return;
  for (const auto& game : *games) {
    if (!game.is_object()) continue;
    const auto id = game.find("id");
    if (id != game.end() && id->is_string()) fn(id->get_ref<const std::string&>());
  }
}

// True when the record already holds exactly the index's games, in its order, each with a
// time: what note_added would write is then what the file holds.
bool record_matches(const Json& before, const Json& index) {
  auto it = before.begin();
  bool same = true;
  each_game_id(index, [&](const std::string& id) {
    if (!same) return;
    same = it != before.end() && it.key() == id && it->is_number();
    if (same) ++it;
  });
  return same && it == before.end();
}

void note_added(const Json& index) {
  const Json before = load_added();
  // a scan that found the same games as the last one (the usual rescan) leaves the file be
  if (before.is_object() && !before.empty() && record_matches(before, index)) return;
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  Json after = Json::object();
  each_game_id(index, [&](const std::string& id) {
    auto it = before.find(id);
    after[id] = it != before.end() && it->is_number() ? *it : Json(now);
  });
  platform::atomic_write_pieces(added_path(),
                                [&](const auto& put) { util::dump_file_pieces(after, put); });
}

// The ids of the games that arrived last, newest first; games of one scan keep index order.
Json recently_added(const Json& games, std::size_t limit) {
  const Json added = load_added();
  std::vector<std::pair<std::int64_t, std::string>> found;
  if (games.is_array()) {
    for (const auto& game : games) {
      if (!game.is_object() || !game.contains("id") || !game["id"].is_string()) continue;
      auto it = added.find(game["id"].get_ref<const std::string&>());
      if (it == added.end()) continue;
      if (const auto when = util::whole_number(*it))
        found.emplace_back(*when, game["id"].get<std::string>());
    }
  }
  std::stable_sort(found.begin(), found.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  Json ids = Json::array();
  for (std::size_t i = 0; i < found.size() && i < limit; ++i) ids.push_back(found[i].second);
  return ids;
}

// ---- routes ----

// The answer is written piece by piece from the shared index, so the 20,000 games of a large
// library are never copied: a customised game is written with its changed members in place.
// The text is the same as dumps_api of the whole answer.
std::string build_state(const Json& cfg, const Json& index, std::size_t size_hint) {
  std::string out;
  out.reserve(size_hint + size_hint / 8);
  out += "{\"version\": ";
  util::append_quoted(out, VERSION);
  out += ", \"config\": ";
  util::append_api(out, cfg);
  out += ", \"systems\": ";
  util::append_api(out, util::member(index, "systems"));

  static const Json no_games;  // null, as an index without games always answered
  const Json& games = index.is_object() && index.contains("games") ? index["games"] : no_games;
  out += ", \"games\": ";
  const Json* custom = nullptr;
  if (auto it = cfg.find("game_custom"); it != cfg.end() && it->is_object() && !it->empty())
    custom = &*it;
  if (!custom || !games.is_array()) {
    util::append_api(out, games);
  } else {
    const auto covers = customize::cover_ids();  // one listing for the whole library
    out += '[';
    bool first = true;
    for (const Json& game : games) {
      if (!first) out += ", ";
      first = false;
      const auto id = game.is_object() ? game.find("id") : game.end();
      const Json set = id != game.end() && id->is_string() && custom->contains(id->get_ref<const std::string&>())
                           ? customize::overrides(game, *custom, *covers)
                           : Json();
      if (!set.is_object() || set.empty()) {
        util::append_api(out, game);
        continue;
      }
      // the game's members with the customisation laid on, without copying the record
      out += '{';
      bool first_member = true;
      const auto member = [&](const std::string& key, const Json& value) {
        if (!first_member) out += ", ";
        first_member = false;
        util::append_quoted(out, key);
        out += ": ";
        util::append_api(out, value);
      };
      for (const auto& [key, value] : game.get_ref<const Json::object_t&>()) {
        const auto changed = set.find(key);
        member(key, changed != set.end() ? *changed : value);
      }
      for (const auto& [key, value] : set.get_ref<const Json::object_t&>())
        if (!game.contains(key)) member(key, value);
      out += '}';
    }
    out += ']';
  }
  out += ", \"recently_added\": ";
  util::append_api(out, recently_added(games, 24));
  out += ", \"emulators\": ";
  util::append_api(out, cfg.value("emulator_paths", Json::object()));
  out += ", \"retroachievements\": ";
  util::append_api(out, achievements::status(cfg));
  out += ", \"social\": ";
  util::append_api(out, social::status(cfg));
  out += '}';
  return out;
}

// The state answer is the whole library (megabytes on a large one) and the page asks for it
// often: it is written once per version of what it is made of and shared by every request
// until one of them changes. One rebuild runs at a time; requests that find it running wait
// for its result instead of building their own.
class StateAnswer {
 public:
  std::shared_ptr<const std::string> get() {
    const Sources now = sources();
    if (auto kept = kept_for(now)) return kept;
    std::lock_guard building(build_mutex_);
    if (auto kept = kept_for(now)) return kept;  // built while this request waited
    const Sources fresh = sources();
    const std::size_t last_size = [&] {
      std::lock_guard lock(mutex_);
      return kept_ ? kept_->text->size() : 0;
    }();
    auto text = std::make_shared<const std::string>(build_state(*fresh.config, *fresh.index, last_size));
    std::lock_guard lock(mutex_);
    kept_ = Kept{fresh, text};
    return text;
  }

 private:
  // What the answer is made of: the configuration and library index as last read (the same
  // objects while their files are unchanged) and the folder of custom covers, whose files
  // decide whether a game shows its custom framing.
  struct Sources {
    std::shared_ptr<const Json> config, index;
    bool has_custom = false;
    std::uint64_t custom_inode = 0;
    std::int64_t custom_modified_ns = 0;
    std::optional<platform::FileIdentity> added;  // when each game arrived
    std::uint64_t ra_version = 0, social_version = 0;  // profile and presence status
    bool operator==(const Sources& other) const {
      return config == other.config && index == other.index &&
             has_custom == other.has_custom && custom_inode == other.custom_inode &&
             custom_modified_ns == other.custom_modified_ns && added == other.added &&
             ra_version == other.ra_version && social_version == other.social_version;
    }
  };
  struct Kept {
    Sources sources;
    std::shared_ptr<const std::string> text;
  };

  static Sources sources() {
    Sources s;
    s.config = config::load_shared();
    s.index = library::read_index_shared();
    if (const auto stamp = config::identity_of(customize::custom_dir())) {
      s.has_custom = true;
      s.custom_inode = stamp->inode;
      s.custom_modified_ns = std::max(stamp->modified_ns, stamp->changed_ns);
    }
    s.added = platform::identity_of(added_path());
    s.ra_version = achievements::status_version();
    s.social_version = social::status_version();
    return s;
  }

  std::shared_ptr<const std::string> kept_for(const Sources& now) {
    std::lock_guard lock(mutex_);
    return kept_ && kept_->sources == now ? kept_->text : nullptr;
  }

  std::mutex mutex_;        // guards kept_
  std::mutex build_mutex_;  // one rebuild at a time
  std::optional<Kept> kept_;
};

StateAnswer& state_answer() {
  static StateAnswer answer;
  return answer;
}

Response state(const Request&) {
  Response response;
  response.content_type = "application/json";
  response.shared_body = state_answer().get();
  return response;
}

Response systems_catalog(const Request&) {
  Json catalog = Json::array();
  for (const auto& system : systems::SYSTEMS()) catalog.push_back(system.to_dict());
  return json_response(Json{{"catalog", std::move(catalog)}});
}

Response scan(const Request& req) {
  const Json folders = field(req, "folders");
  if (unsafe_path(folders)) return unsafe_path_refusal();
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
      if (folder.is_string() && !std::filesystem::is_directory(util::u8path(folder.get<std::string>()), ec))
        missing.push_back(folder);
    }
  }
  index["missing_folders"] = std::move(missing);
  return json_response(index);
}

Response pick_exe(const Request&) {
  const shell::PickExeHook hook = shell::pick_exe_hook();
  if (!hook) return refusal(400, "no picker (run the desktop app)");
  try {
    return json_response(Json{{"ok", true}, {"path", hook()}});
  } catch (const std::exception& e) {
    return refusal(500, e.what());
  }
}

Response add_exe(const Request& req) {
  std::string path = util::trim_space(util::text_member(req.body, "path"));
  const auto first = path.find_first_not_of('"');
  path = first == std::string::npos ? std::string() : path.substr(first, path.find_last_not_of('"') - first + 1);
  // white space around the path is trimmed above; inside it, control characters are refused
  if (unsafe_path(Json(path))) return unsafe_path_refusal();
  std::error_code ec;
  if (path.empty() || !std::filesystem::exists(util::u8path(path), ec))
    return refusal(400, "that file doesn't exist");

  const auto added = library::add_custom_exe(path, util::trim_space(util::text_member(req.body, "name")));
  return json_response(Json{{"ok", true}, {"id", added.id}, {"name", added.name}});
}

Response remove_exe(const Request& req) {
  library::remove_custom_exe(field(req, "id"));
  return json_response(Json{{"ok", true}});
}

Response shortcut(const Request& req) {
  const Json game_id = field(req, "game_id");
  if (!truthy(game_id)) return refusal(400, "game_id required");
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
  for (const char* key : {"rom_folders", "emulator_paths", "core_dir"})
    if (auto it = patch.find(key); it != patch.end() && unsafe_path(*it))
      return unsafe_path_refusal();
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
  if (patch.contains("discord")) social::apply_settings(merged);
  return json_response(merged);
}

}  // namespace

void prepare_state_answer() {
  // a library that cannot be read now answers its error when the page asks
  try {
    state_answer().get();
  } catch (const std::exception&) {
  }
}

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
  routes.post("/api/config", set_config, kMaxBody);  // a background image rides along
}

}  // namespace lumetra::server
