// The Web API calls and the records built from their replies: profile, completion progress
// and one game's achievements.
#include <algorithm>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "lumetra/achievements/achievements.hpp"
#include "lumetra/achievements/values.hpp"
#include "lumetra/services/services.hpp"
#include "util/http_client.hpp"
#include "util/json_access.hpp"
#include "util/json_text.hpp"

namespace lumetra::achievements {

// Two systems may share one console: arcade and neogeo both map to 27, so everything keyed by
// console id (lists, indexes, diagnosis counts) treats them as one.
const std::vector<std::pair<std::string, int>>& RA_CONSOLES() {
  static const std::vector<std::pair<std::string, int>> table = {
      {"genesis", 1},  {"n64", 2},        {"snes", 3},    {"gb", 4},     {"gba", 5},
      {"gbc", 6},      {"nes", 7},        {"psx", 12},    {"ngp", 14},   {"gg", 15},
      {"gamecube", 16}, {"nds", 18},      {"wii", 19},    {"ps2", 21},   {"arcade", 27},
      {"neogeo", 27},  {"saturn", 39},    {"dreamcast", 40}};
  return table;
}

// The system id must match exactly, case included. Callers read nullopt as a system to skip or
// refuse, so adding a table row is enough to bring a system in.
std::optional<int> console_id(std::string_view system_id) {
  for (const auto& [id, console] : RA_CONSOLES())
    if (id == system_id) return console;
  return std::nullopt;
}

std::string site_url() { return services::ra_site_url(); }
std::string media_url() { return services::ra_media_url(); }
std::string api_url() { return site_url() + "/API"; }

// The switch is tested before the strings, so a disabled account counts as not connected even
// while its name and key are still stored.
std::optional<Creds> _creds(const Json& config) {
  const Json& ra = util::member(config, "retroachievements");
  if (!util::is_true(ra, "enabled")) return std::nullopt;
  Creds creds{util::text_member(ra, "username"), util::text_member(ra, "api_key")};
  if (creds.user.empty() || creds.key.empty()) return std::nullopt;
  return creds;
}

// Every failure becomes null, which is also what a reply body of plain JSON null gives. Callers
// therefore test for the shape they need (object, array, Results) instead of looking for an error.
Json _call(const Creds& creds, std::string_view endpoint, const Params& params,
           double timeout_s) {
  namespace http = util::http;
  // Callers pass only the endpoint's own parameters; the credentials are appended here, to a copy,
  // so the key is added in one place.
  Params query = params;
  query.emplace_back("z", creds.user);
  query.emplace_back("y", creds.key);
  http::Options options;
  // If services::timeout leaves 12 seconds as it is, the whole request may take at most 48.
  options.timeout_s = services::timeout(timeout_s);
  // a site that keeps sending a trickle is cut off too, not only one that stalls
  options.total_timeout_s = 4 * options.timeout_s;
  options.headers = {{"User-Agent", services::USER_AGENT}};
  // the address carries the key: a redirect must not take it to another host
  options.follow_redirects = false;
  const auto reply =
      http::get(api_url() + "/" + std::string(endpoint) + "?" + http::form_encode(query), options);
  if (!reply.ok) return nullptr;
  auto body = util::parse(reply.body);
  return body ? std::move(*body) : Json(nullptr);
}

namespace {

// The profile record from a reply of API_GetUserProfile.
Json profile_of(const Json& reply) {
  // A null reply from a failed call, an array and an empty object all give the same error record.
  if (!reply.is_object() || reply.empty())
    return Json{{"connected", false}, {"error", "auth failed or offline"}};
  const Json& pic = util::member(reply, "UserPic");
  // When UserPic is not a string the avatar is the bare site address, so the field is text either
  // way.
  return Json{{"connected", true},
              {"user", util::member(reply, "User")},
              {"points", util::member(reply, "TotalPoints")},
              {"rank", util::member(reply, "Rank")},
              {"avatar", site_url() + (pic.is_string() ? pic.get<std::string>() : "")}};
}

}  // namespace

// Asks the service each time and leaves the remembered profile alone; a caller that wants the
// answer kept passes it to remember_status, as ra_diagnose does.
Json _fresh_status(const Creds& creds) {
  return profile_of(_call(creds, "API_GetUserProfile.php", {{"u", creds.user}}, 12.0));
}

Json user_games() {
  const auto creds = _creds(config_now());
  if (!creds) return Json::array();
  return user_games(*creds);
}

// Takes the credentials from the caller, so library_games fetches progress and game lists for the
// same account. A failed call has no Results array and gives an empty list, the same answer as a
// user without progress.
Json user_games(const Creds& creds) {
  const Json reply = _call(creds, "API_GetUserCompletionProgress.php",
                           {{"u", creds.user}, {"c", "100"}, {"o", "0"}}, 12.0);
  Json games = Json::array();
  const Json& results = util::member(reply, "Results");
  if (!results.is_array()) return games;
  for (const auto& r : results) {
    if (!r.is_object()) continue;
    games.push_back(Json{{"id", util::member(r, "GameID")},
                         {"title", util::member(r, "Title")},
                         {"console", util::member(r, "ConsoleName")},
                         {"icon", media_url() + text_of(util::member(r, "ImageIcon"))},
                         {"earned", count_of(util::member(r, "NumAwarded"))},
                         {"total", count_of(util::member(r, "MaxPossible"))},
                         {"hardcore", count_of(util::member(r, "NumAwardedHardcore"))}});
  }
  // A game is complete when earned reaches total, so an entry with both at 0 counts as complete
  // too. For example 30 of 50, 5 of 5 and 10 of 10 come out as 10 of 10, 5 of 5, 30 of 50. Ties
  // keep the service's order.
  std::stable_sort(games.begin(), games.end(), [](const Json& a, const Json& b) {
    const bool a_done = number_of(a["earned"]) >= number_of(a["total"]);
    const bool b_done = number_of(b["earned"]) >= number_of(b["total"]);
    if (a_done != b_done) return a_done;
    return number_of(a["earned"]) > number_of(b["earned"]);
  });
  return games;
}

// Null covers missing credentials, an empty id and a failed call alike; for_game turns it into a
// refusal record.
Json game_achievements(const Json& game_id) {
  const auto creds = _creds(config_now());
  if (!creds) return nullptr;
  const std::string id = id_text(game_id);
  if (id.empty()) return nullptr;
  const Json reply =
      _call(*creds, "API_GetGameInfoAndUserProgress.php", {{"u", creds->user}, {"g", id}}, 12.0);
  if (!reply.is_object() || reply.empty()) return nullptr;

  Json list = Json::array();
  const Json& achievements = util::member(reply, "Achievements");
  // the service sends an object keyed by achievement id; a list is taken as well
  if (achievements.is_object() || achievements.is_array()) {
    // Iterating an object visits its values, so one loop serves both forms; the achievement id is
    // read from the ID member, not from the key.
    for (const auto& a : achievements) {
      if (!a.is_object()) continue;
      const Json& earned = util::member(a, "DateEarned");
      const Json& hardcore = util::member(a, "DateEarnedHardcore");
      // Either date alone marks the achievement unlocked. When both are set the hardcore date is
      // the one reported, and with neither the date is null.
      const bool unlocked = util::truthy(earned) || util::truthy(hardcore);
      Json date = util::truthy(hardcore) ? hardcore : util::truthy(earned) ? earned : Json(nullptr);
      // The badge picture depends on the unlock state: BadgeName 250 gives /Badge/250.png when
      // unlocked and /Badge/250_lock.png when not.
      list.push_back(Json{{"id", util::member(a, "ID")},
                          {"title", util::member(a, "Title")},
                          {"desc", util::member(a, "Description")},
                          {"points", count_of(util::member(a, "Points"))},
                          {"icon", media_url() + "/Badge/" + text_of(util::member(a, "BadgeName")) +
                                       (unlocked ? "" : "_lock") + ".png"},
                          {"unlocked", unlocked},
                          {"date", std::move(date)},
                          {"hardcore", util::truthy(hardcore)}});
    }
  }
  // Unlocked achievements come first, then higher points: a locked 25 stands after an unlocked 5.
  // Equal ones keep the order of the reply.
  std::stable_sort(list.begin(), list.end(), [](const Json& a, const Json& b) {
    const bool au = a["unlocked"].get<bool>(), bu = b["unlocked"].get<bool>();
    if (au != bu) return au;
    return number_of(a["points"]) > number_of(b["points"]);
  });
  // A missing or zero count falls back to the number of achievements actually listed. The size is
  // read before the list is moved into the record.
  const Json listed_total = count_of(util::member(reply, "NumAchievements"));
  const auto size = list.size();
  // The id goes back in the form the caller passed, not as the text used in the query.
  return Json{{"id", game_id},
              {"title", util::member(reply, "Title")},
              {"icon", media_url() + text_of(util::member(reply, "ImageIcon"))},
              {"console", util::member(reply, "ConsoleName")},
              {"earned", count_of(util::member(reply, "NumAwardedToUser"))},
              {"total", number_of(listed_total) != 0 ? listed_total : Json(size)},
              {"achievements", std::move(list)}};
}

}  // namespace lumetra::achievements
