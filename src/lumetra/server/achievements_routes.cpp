// RetroAchievements: the profile with the library's matched games, one service game's
// achievements, the diagnosis, and the achievements of the game being played (overlay).
#include <nlohmann/json.hpp>

#include "lumetra/achievements/achievements.hpp"
#include "lumetra/ingame/ingame.hpp"
#include "lumetra/library/library.hpp"
#include "lumetra/server/route_table.hpp"

namespace lumetra::server {
namespace {

Response overlay_achievements(const Request&) {
  // With no game id the library is not asked, and game stays null.
  const std::string game_id = ingame::ingame_state().game_id;
  const Json game = game_id.empty() ? Json() : library::get_game(game_id);
  // Also catches an id for which the library returns something other than an object, so for_game
  // is handed objects only.
  if (!game.is_object())
    return json_response(Json{{"achievements", Json::array()}, {"error", "No game running."}});
  return json_response(achievements::for_game(game));
}

Response overview(const Request&) {
  Json status = achievements::status();
  return json_response(Json{{"status", std::move(status)}, {"games", achievements::library_games()}});
}

Response game(const Request& req) {
  // The id goes on as a JSON string, empty when the parameter is absent if query_or falls back to
  // that. A null detail becomes an empty "achievements" list, so the page can read that key
  // without a special case.
  Json detail = achievements::game_achievements(Json(req.query_or("id")));
  if (detail.is_null()) return json_response(Json{{"achievements", Json::array()}});
  return json_response(detail);
}

Response diagnose(const Request&) { return json_response(achievements::ra_diagnose()); }

}  // namespace

// All four paths answer GET, and only game reads the request, for its "id" parameter.
void add_achievements_routes(Routes& routes) {
  routes.get("/api/overlay_achievements", overlay_achievements);
  routes.get("/api/ra/overview", overview);
  routes.get("/api/ra/game", game);
  routes.get("/api/ra/diagnose", diagnose);
}

}  // namespace lumetra::server
