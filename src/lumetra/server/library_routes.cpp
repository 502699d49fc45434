// Start-up state, library maintenance (scan, user programs, home pins) and settings.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <unordered_set>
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
#include "lumetra/server/request_rules.hpp"
#include "lumetra/server/route_table.hpp"
#include "lumetra/services/version.hpp"
#include "lumetra/shell/hooks.hpp"
#include "lumetra/social/social.hpp"
#include "lumetra/systems/systems.hpp"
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

// A version tag of an answer's bytes: the same text gives the same tag in every run of the
// program, so a browser that kept the library between starts revalidates it for nothing.
std::string etag_of(std::string_view text) {
  char tag[48];
  std::snprintf(tag, sizeof tag, "\"%016zx-%zx\"", std::hash<std::string_view>{}(text), text.size());
  return tag;
}

// An answer made once per version of what it is made of, with its version tag.
struct Made {
  std::shared_ptr<const std::string> text;
  std::string etag;
};

Made made_of(std::string text) {
  Made made;
  made.etag = etag_of(text);
  made.text = std::make_shared<const std::string>(std::move(text));
  return made;
}

// Keeps the answer made from one version of its sources and shares it with every request
// until the sources change. One rebuild runs at a time; requests that find it running wait
// for its result instead of building their own, so a large library is read once.
template <class Sources, class Value>
class Kept {
 public:
  template <class Current, class Build>
  std::shared_ptr<const Value> get(const Current& current, const Build& build) {
    if (auto kept = kept_for(current())) return kept;
    std::lock_guard building(build_mutex_);
    const Sources fresh = current();
    if (auto kept = kept_for(fresh)) return kept;  // built while this request waited
    auto value = std::make_shared<const Value>(build(fresh));
    std::lock_guard lock(mutex_);
    kept_ = std::make_shared<const Entry>(Entry{fresh, value});
    return value;
  }

 private:
  struct Entry {
    Sources sources;
    std::shared_ptr<const Value> value;
  };
  std::shared_ptr<const Value> kept_for(const Sources& now) {
    std::lock_guard lock(mutex_);
    return kept_ && kept_->sources == now ? kept_->value : nullptr;
  }
  std::mutex mutex_;        // guards kept_
  std::mutex build_mutex_;  // one rebuild at a time
  std::shared_ptr<const Entry> kept_;
};

const Json& games_of(const Json& index) {
  static const Json no_games;  // null, as an index without games always answered
  return index.is_object() && index.contains("games") ? index["games"] : no_games;
}

// The game records with their customisation laid on, written from the shared index without
// copying it: a customised game is written with its changed members in place.
void append_games(std::string& out, const Json& games, const Json* custom) {
  if (!custom || !games.is_array()) {
    util::append_api(out, games);
    return;
  }
  const auto covers = customize::cover_ids();  // one listing for the whole library
  out += '[';
  bool first = true;
  for (const Json& game : games) {
    if (!first) out += ", ";
    first = false;
    const auto id = game.is_object() ? game.find("id") : game.end();
    const Json set =
        id != game.end() && id->is_string() && custom->contains(id->get_ref<const std::string&>())
            ? customize::overrides(game, *custom, *covers)
            : Json();
    if (!set.is_object() || set.empty()) {
      util::append_api(out, game);
      continue;
    }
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

const Json* custom_of(const Json& cfg) {
  const auto it = cfg.find("game_custom");
  return it != cfg.end() && it->is_object() && !it->empty() ? &*it : nullptr;
}

// ---- the library's answer ----

// The library as the page shows it: {"systems", "games", "recently_added"}. It is made of the
// index, the per-game customisation, the custom covers and the record of arrivals, and of
// nothing else in the configuration: a favourite or a play time leaves its bytes alone.
struct LibrarySources {
  std::shared_ptr<const Json> index;
  std::shared_ptr<const Json> custom;  // the configuration's game_custom when made
  bool has_custom_dir = false;
  std::uint64_t custom_inode = 0;
  std::int64_t custom_modified_ns = 0;
  std::optional<platform::FileIdentity> added;  // when each game arrived
  bool operator==(const LibrarySources& other) const {
    return index == other.index && has_custom_dir == other.has_custom_dir &&
           custom_inode == other.custom_inode && custom_modified_ns == other.custom_modified_ns &&
           added == other.added && (custom == other.custom || *custom == *other.custom);
  }
};

struct LibraryAnswer {
  Made made;
};

// The configuration's game_custom, shared while the configuration document is the same.
std::shared_ptr<const Json> shared_custom(const std::shared_ptr<const Json>& cfg) {
  static std::mutex mutex;
  static std::shared_ptr<const Json> last_config, last_custom;
  std::lock_guard lock(mutex);
  if (cfg != last_config) {
    const Json* custom = custom_of(*cfg);
    const Json current = custom ? *custom : Json::object();
    if (!last_custom || *last_custom != current) last_custom = std::make_shared<const Json>(current);
    last_config = cfg;
  }
  return last_custom;
}

LibrarySources library_sources() {
  LibrarySources s;
  s.custom = shared_custom(config::load_shared());
  s.index = library::read_index_shared();
  if (const auto stamp = config::identity_of(customize::custom_dir())) {
    s.has_custom_dir = true;
    s.custom_inode = stamp->inode;
    s.custom_modified_ns = std::max(stamp->modified_ns, stamp->changed_ns);
  }
  s.added = platform::identity_of(added_path());
  return s;
}

LibraryAnswer build_library(const LibrarySources& s, std::size_t size_hint) {
  LibraryAnswer answer;
  std::string out;
  out.reserve(size_hint + size_hint / 8);
  out += "{\"systems\": ";
  util::append_api(out, util::member(*s.index, "systems"));
  const Json& games = games_of(*s.index);
  out += ", \"games\": ";
  append_games(out, games, s.custom->empty() ? nullptr : s.custom.get());
  out += ", \"recently_added\": ";
  util::append_api(out, recently_added(games, 24));
  out += '}';
  answer.made = made_of(std::move(out));
  return answer;
}

std::shared_ptr<const LibraryAnswer> library_answer() {
  static Kept<LibrarySources, LibraryAnswer> kept;
  static std::atomic<std::size_t> last_size{0};
  auto answer =
      kept.get(library_sources, [](const LibrarySources& s) { return build_library(s, last_size.load()); });
  last_size = answer->made.text->size();
  return answer;
}

// ---- the session's answer ----

// Everything the page starts with but the whole library: the configuration, the account
// states, the systems, how many games there are and the records of the games Home shows
// (pinned, last played, last arrived), so the first screen never waits for the library.
struct SessionSources {
  std::shared_ptr<const Json> config;
  LibrarySources library;  // read as the library's answer reads it, without making that
  std::uint64_t ra_version = 0, social_version = 0;  // profile and presence status
  bool operator==(const SessionSources& other) const = default;
};

struct SessionAnswer {
  Made made;
  // {"version": .., "config": .. and , "emulators": .., "social": ..}: the state answer is
  // these around the library's members
  std::string head, tail;
};

// Ids of the games Home shows first: the pins, the last played and the last arrived.
std::unordered_set<std::string> home_ids(const Json& cfg, const Json& recently) {
  std::unordered_set<std::string> ids;
  if (const auto pins = cfg.find("home_shortcuts"); pins != cfg.end() && pins->is_array())
    for (const auto& id : *pins)
      if (id.is_string()) ids.insert(id.get<std::string>());
  for (const auto& id : recently)
    if (id.is_string()) ids.insert(id.get<std::string>());
  if (const auto last = cfg.find("last_played"); last != cfg.end() && last->is_object()) {
    constexpr std::size_t kPlayed = 24;
    std::vector<std::pair<double, const std::string*>> top;
    for (const auto& [id, when] : last->get_ref<const Json::object_t&>()) {
      if (!when.is_number()) continue;
      top.emplace_back(when.get<double>(), &id);
      if (top.size() > 4 * kPlayed) {
        std::nth_element(top.begin(), top.begin() + kPlayed, top.end(),
                         [](const auto& a, const auto& b) { return a.first > b.first; });
        top.resize(kPlayed);
      }
    }
    std::sort(top.begin(), top.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    for (std::size_t i = 0; i < top.size() && i < kPlayed; ++i) ids.insert(*top[i].second);
  }
  return ids;
}

SessionAnswer build_session(const SessionSources& s) {
  const Json& cfg = *s.config;
  SessionAnswer answer;
  answer.head = "{\"version\": ";
  util::append_quoted(answer.head, VERSION);
  answer.head += ", \"config\": ";
  util::append_api(answer.head, cfg);
  answer.tail = ", \"emulators\": ";
  util::append_api(answer.tail, cfg.value("emulator_paths", Json::object()));
  answer.tail += ", \"retroachievements\": ";
  util::append_api(answer.tail, achievements::status(cfg));
  answer.tail += ", \"social\": ";
  util::append_api(answer.tail, social::status(cfg));
  answer.tail += '}';

  const Json& index = *s.library.index;
  const Json* custom = s.library.custom->empty() ? nullptr : s.library.custom.get();
  const Json& games = games_of(index);
  const Json recently = recently_added(games, 24);
  const auto wanted = home_ids(cfg, recently);
  Json shown = Json::array();
  if (games.is_array()) {
    for (const auto& game : games) {
      const auto id = game.is_object() ? game.find("id") : game.end();
      if (id == game.end() || !id->is_string() || !wanted.contains(id->get_ref<const std::string&>()))
        continue;
      shown.push_back(game);
    }
  }
  std::string out = answer.head;
  out += ", \"systems\": ";
  util::append_api(out, util::member(index, "systems"));
  out += ", \"game_count\": ";
  out += std::to_string(games.is_array() ? games.size() : 0);
  out += ", \"home_games\": ";
  append_games(out, shown, custom);
  out += ", \"recently_added\": ";
  util::append_api(out, recently);
  out += answer.tail;
  answer.made = made_of(std::move(out));
  return answer;
}

std::shared_ptr<const SessionAnswer> session_answer() {
  static Kept<SessionSources, SessionAnswer> kept;
  return kept.get(
      [] {
        SessionSources s;
        s.config = config::load_shared();
        s.library = library_sources();
        s.ra_version = achievements::status_version();
        s.social_version = social::status_version();
        return s;
      },
      build_session);
}

// ---- the whole state, as one answer ----

// The session's members around the library's. It is not kept: the page asks for its two
// parts, and a third copy of the library's bytes would only hold memory for the callers that
// still ask for the whole.
struct StateAnswer {
  std::shared_ptr<const SessionAnswer> session;
  std::shared_ptr<const LibraryAnswer> library;
  std::string etag;
};

StateAnswer state_answer() {
  StateAnswer answer;
  answer.library = library_answer();
  answer.session = session_answer();
  answer.etag = etag_of(answer.session->made.etag + answer.library->made.etag);
  return answer;
}

std::shared_ptr<const std::string> state_text(const StateAnswer& answer) {
  const std::string& library = *answer.library->made.text;
  auto out = std::make_shared<std::string>();
  out->reserve(answer.session->head.size() + library.size() + answer.session->tail.size());
  *out += answer.session->head;
  *out += ", ";
  out->append(library, 1, library.size() - 2);  // the library's members without its braces
  *out += answer.session->tail;
  return out;
}

// Whether If-None-Match names this version ("*" names any).
bool names_version(const Request& req, const std::string& etag) {
  const std::string wanted = req.header("If-None-Match");
  std::size_t start = 0;
  while (start < wanted.size()) {
    std::size_t end = wanted.find(',', start);
    if (end == std::string::npos) end = wanted.size();
    std::string tag = util::trim_space(std::string_view(wanted).substr(start, end - start));
    if (tag.starts_with("W/")) tag.erase(0, 2);
    if (tag == "*" || tag == etag) return true;
    start = end + 1;
  }
  return false;
}

// A kept answer with its version; 304 without a body when the asker has that version. The
// browser asks again every time (no-cache) and so never shows an old library.
Response versioned(const Request& req, const Made& made) {
  Response response;
  response.headers = {{"ETag", made.etag}, {"Cache-Control", "no-cache"}};
  if (names_version(req, made.etag)) {
    response.status = 304;
    return response;
  }
  response.content_type = "application/json";
  response.shared_body = made.text;
  return response;
}

Response state(const Request& req) {
  const StateAnswer answer = state_answer();
  Response response = versioned(req, Made{nullptr, answer.etag});
  if (response.status != 304) response.shared_body = state_text(answer);
  return response;
}
Response library_route(const Request& req) { return versioned(req, library_answer()->made); }
Response session(const Request& req) { return versioned(req, session_answer()->made); }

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
  // a page that keeps the document itself asks for the keys it sent, as stored: the whole
  // document carries every game's statistics and is megabytes on a large library
  if (req.query_or("answer") == "changed") {
    Json changed = Json::object();
    for (const auto& [key, value] : patch.get_ref<const Json::object_t&>())
      if (const auto it = merged.find(key); it != merged.end()) changed[key] = *it;
    return json_response(changed);
  }
  return json_response(merged);
}

}  // namespace

void prepare_state_answer() {
  // a library that cannot be read now answers its error when the page asks; the session
  // first, as the page asks for it first
  try {
    session_answer();
    library_answer();
  } catch (const std::exception&) {
  }
}

void add_library_routes(Routes& routes) {
  routes.get("/api/state", state);
  routes.get("/api/session", session);
  routes.get("/api/library", library_route);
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
