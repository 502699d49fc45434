// Cloud saves of one game: its status, a backup, a restore (of the newest or an earlier cloud
// copy) and the list of earlier copies the master server keeps.
#include <nlohmann/json.hpp>

#include "lumetra/cloudsave/cloudsave.hpp"
#include "lumetra/library/library.hpp"
#include "lumetra/server/route_table.hpp"
#include "util/json_access.hpp"

namespace lumetra::server {
namespace {

// game_id from the body, else from the query.
std::string posted_game_id(const Request& req) {
  std::string id = util::text_member(req.body, "game_id");
  return id.empty() ? req.query_or("game_id") : id;
}

Json find_game(const std::string& game_id) {
  return game_id.empty() ? Json(nullptr) : library::get_game(game_id);
}

Response not_found(bool with_ok) {
  Json error = Json::object();
  if (with_ok) error["ok"] = false;
  error["error"] = "game not found";
  return json_response(error, 404);
}

}  // namespace

void add_cloudsave_routes(Routes& routes) {
  routes.get("/api/cloudsave/status", [](const Request& req) {
    const Json game = find_game(req.query_or("game_id"));
    if (!game.is_object()) return not_found(false);
    return json_response(cloudsave::status(game));
  });
  routes.post("/api/cloudsave/push", [](const Request& req) {
    const Json game = find_game(posted_game_id(req));
    if (!game.is_object()) return not_found(true);
    return json_response(cloudsave::push(game));
  });
  routes.post("/api/cloudsave/pull", [](const Request& req) {
    const Json game = find_game(posted_game_id(req));
    if (!game.is_object()) return not_found(true);
    const Json& version = util::member(req.body, "version");
    return json_response(
        cloudsave::pull(game, version.is_number_integer() ? version.get<std::int64_t>() : 0));
  });
  routes.get("/api/cloudsave/versions", [](const Request& req) {
    const Json game = find_game(req.query_or("game_id"));
    if (!game.is_object()) return not_found(true);
    return json_response(cloudsave::versions(game));
  });
}

}  // namespace lumetra::server
