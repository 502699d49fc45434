// The library seen through the service: the matched games with their progress, one game's
// achievements for the overlay, and the diagnosis of what matched.
#include <algorithm>
#include <map>

#include <nlohmann/json.hpp>

#include "lumetra/achievements/achievements.hpp"
#include "lumetra/achievements/values.hpp"
#include "lumetra/library/library.hpp"
#include "lumetra/systems/systems.hpp"
#include "util/json_access.hpp"
#include "util/utf8_text.hpp"

namespace lumetra::achievements {
namespace {

// A system without an entry is shown by its id, so the console field is never left blank for want
// of a name.
std::string system_name(const std::string& id) {
  const auto* system = systems::get(id);
  return system ? system->name : id;
}

// Joins the user's progress, the service's title lists and the library index into one record per
// service game. Progress is fetched first, but a failure there only leaves the earned counts at 0;
// the matching still runs.
Json library_games(const Creds& creds, const Json& index) {
  // the user's progress, by the text form of the service's game id
  std::map<std::string, Json> progress;
  // Ids from the progress reply and from the game lists both pass through id_text, so they meet as
  // text. If an id came twice, emplace would keep the first.
  for (auto& entry : user_games(creds)) progress.emplace(id_text(entry["id"]), entry);

  // Holds each console's index for the whole run. The entries _match_ra returns point into the
  // list the index owns, so the index must outlive their use.
  std::map<int, std::shared_ptr<const TitleIndex>> titles;
  std::map<std::string, std::size_t> listed;  // service id -> its entry in out
  Json out = Json::array();
  const Json& games = util::member(index, "games");
  if (!games.is_array()) return out;
  for (const auto& game : games) {
    if (!game.is_object()) continue;
    const std::string system = util::text_member(game, "system");
    const auto console = console_id(system);
    if (!console) continue;
    auto& title_index = titles[*console];
    // Filled on first use, so a console with no library game is never asked for, and arcade and
    // neogeo games share the index under 27.
    if (!title_index) title_index = _title_index_of(creds, *console);
    const Json* entry = _match_ra(game, *title_index);
    if (!entry) continue;
    const Json& id = util::member(*entry, "ID");
    const std::string key = id_text(id);
    if (auto seen = listed.find(key); seen != listed.end()) {
      // listed once; the other library games that are this game share its progress
      out[seen->second]["game_ids"].push_back(util::member(game, "id"));
      continue;
    }
    // The size before the push is the position the new record will take. These positions hold only
    // until the sort below, so duplicates must be merged inside this loop.
    listed.emplace(key, out.size());
    std::string title = text_of(util::member(*entry, "Title"));
    if (title.empty()) title = text_of(util::member(game, "title"));
    const auto done = progress.find(key);
    // The total comes from the game list, not from the progress, so a game never played still
    // shows how many achievements it has.
    out.push_back(Json{
        {"id", id},
        {"title", title},
        {"console", system_name(system)},
        {"icon", media_url() + text_of(util::member(*entry, "ImageIcon"))},
        {"earned", done != progress.end() ? done->second["earned"] : Json(0)},
        {"total", count_of(util::member(*entry, "NumAchievements"))},
        {"hardcore", done != progress.end() ? done->second["hardcore"] : Json(0)},
        {"game_ids", Json::array({util::member(game, "id")})}});
  }
  // Titles compare without regard to ASCII case when earned counts are equal: with 5, 0 and 0
  // earned, the 5 leads and "alpha" precedes "Beta".
  std::stable_sort(out.begin(), out.end(), [](const Json& a, const Json& b) {
    const double ea = number_of(a["earned"]), eb = number_of(b["earned"]);
    if (ea != eb) return ea > eb;
    return util::lower_ascii(a["title"].get<std::string>()) <
           util::lower_ascii(b["title"].get<std::string>());
  });
  return out;
}

// The flag tells the two kinds of refusal apart: false means no account is connected, true means
// the account is set but this game has nothing to show.
Json refusal(bool configured, const char* error) {
  return Json{{"configured", configured}, {"achievements", Json::array()}, {"error", error}};
}

}  // namespace

Json library_games() {
  const auto creds = _creds(config_now());
  if (!creds) return Json::array();
  return library_games(*creds, library::load_index());
}

Json for_game(const Json& game) {
  const auto creds = _creds(config_now());
  if (!creds) return refusal(false, "Connect RetroAchievements in Settings.");
  const auto console = console_id(util::text_member(game, "system"));
  if (!console) return refusal(true, "No RetroAchievements for this system.");
  // Kept in a local because entry points into the list this index owns.
  const auto index = _title_index_of(*creds, *console);
  const Json* entry = _match_ra(game, *index);
  if (!entry) return refusal(true, "No RetroAchievements match for this game.");
  // game_achievements reads the configuration again, so an account switched off in between also
  // ends in the refusal below.
  Json detail = game_achievements(util::member(*entry, "ID"));
  if (detail.is_null()) return refusal(true, "Couldn't load achievements right now.");
  detail["configured"] = true;
  return detail;
}

Json ra_diagnose() {
  const auto creds = _creds(config_now());
  if (!creds)
    return Json{{"connected", false}, {"message", "No RetroAchievements username / Web API key set."}};
  const Json index = library::load_index();
  const Json& games = util::member(index, "games");
  // Counts per console, not per system: 3 arcade and 2 neogeo games are reported as 5 under "27".
  // Games of systems without a console id count only in library_size.
  std::vector<std::pair<int, int>> counts;  // console id, games; in order of first appearance
  std::size_t library_size = 0;
  if (games.is_array()) {
    library_size = games.size();
    for (const auto& game : games) {
      const auto console = console_id(util::text_member(game, "system"));
      if (!console) continue;
      auto it = std::find_if(counts.begin(), counts.end(),
                             [&](const auto& c) { return c.first == *console; });
      if (it == counts.end()) counts.emplace_back(*console, 1);
      else ++it->second;
    }
  }
  Json in_library = Json::object();
  Json sizes = Json::object();
  for (const auto& [console, count] : counts) in_library[std::to_string(console)] = count;
  // A size of 0 may mean the list could not be fetched, since _game_list then returns an empty
  // one. Lists loaded here are in memory when library_games needs them next.
  for (const auto& [console, count] : counts)
    sizes[std::to_string(console)] = _game_list(*creds, console)->size();
  // Holds one record per service game, so three library copies of the same game add 1 to matched.
  const Json overview = library_games(*creds, index);
  Json sample = Json::array();
  for (std::size_t i = 0; i < overview.size() && i < 10; ++i) sample.push_back(overview[i]["title"]);
  // The connected flag reports whether the service answered just now, so it can be false although
  // credentials are set. The same answer is handed on to be remembered.
  Json profile = _fresh_status(*creds);
  remember_status(*creds, profile);
  return Json{{"connected", util::is_true(profile, "connected")},
              {"library_games", library_size},
              {"consoles_in_library", std::move(in_library)},
              {"ra_list_sizes", std::move(sizes)},
              {"matched", overview.size()},
              {"sample", std::move(sample)}};
}

// The next use of a list reads its cache file again before it would ask the service.
void _forget_memory() {
  _forget_lists();
  _forget_profiles();
}

}  // namespace lumetra::achievements
