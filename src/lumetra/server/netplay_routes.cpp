// Netplay: whether a game can take part, hosting, joining a friend's session, stopping and the
// session's status.
#include <nlohmann/json.hpp>

#include <algorithm>

#include "lumetra/emulators/library_access.hpp"
#include "lumetra/ingame/ingame.hpp"
#include "lumetra/netplay/netplay.hpp"
#include "lumetra/server/route_table.hpp"
#include "util/json_access.hpp"

namespace lumetra::server {
namespace {

// After a successful start: presence, process registry and the in-game flag for the game.
void enter_ingame(const Json& result, const std::string& game_id) {
  Json game = emulators::find_game(game_id);
  if (!game.is_object()) return;
  game["id"] = game_id;
  ingame::_enter_ingame_for(result, game);
}

// A host user id: an integer, or a string of digits; nullopt for anything else.
std::optional<long long> host_uid_of(const Json& value) {
  if (value.is_number_integer()) return value.get<long long>();
  if (value.is_string()) {
    const auto& text = value.get_ref<const std::string&>();
    if (text.empty() || text.size() > 18 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return std::nullopt;
    return std::stoll(text);
  }
  return std::nullopt;
}

Response host_route(const Request& req) {
  const Json& id = util::member(req.body, "game_id");
  if (!util::truthy(id)) return refusal(400, "game_id required");
  const std::string game_id = id.is_string() ? id.get<std::string>() : id.dump();
  const Json game = emulators::find_game(game_id);
  if (!game.is_object()) return refusal(404, "game not found");
  const Json ready = netplay::readiness(game);
  const bool needs = util::truthy(ready["need_retroarch"]) || util::truthy(ready["need_core"]) ||
                     util::truthy(ready["need_dolphin"]) || util::truthy(ready["need_flycast"]);
  if (!ready["ready"].get<bool>() && needs) {
    return json_response(Json{{"ok", false},
                              {"needs_setup", true},
                              {"need_retroarch", ready["need_retroarch"]},
                              {"need_core", ready["need_core"]},
                              {"need_dolphin", ready["need_dolphin"]},
                              {"need_flycast", ready["need_flycast"]},
                              {"title", util::member(game, "title")}});
  }
  // refused up front, before anything is announced or started
  if (!ready["ready"].get<bool>() && ready.contains("error"))
    return json_response(Json{{"ok", false}, {"error", ready["error"]}});
  const Json result = netplay::host(game_id);
  if (util::truthy(util::member(result, "ok"))) enter_ingame(result, game_id);
  return json_response(result);
}

Response join_route(const Request& req) {
  const Json& uid = util::member(req.body, "host_uid");
  if (uid.is_null()) return refusal(400, "host_uid required");
  const auto host_uid = host_uid_of(uid);
  if (!host_uid) return refusal(400, "host_uid must be a whole number");
  const Json result = netplay::join(*host_uid);
  if (util::truthy(util::member(result, "ok"))) {
    const std::string game_id = util::text_member(result, "game_id");
    if (!game_id.empty()) enter_ingame(result, game_id);
  }
  return json_response(result);
}

}  // namespace

void add_netplay_routes(Routes& routes) {
  routes.get("/api/netplay/supports", [](const Request& req) {
    const std::string game_id = req.query_or("game_id");
    const Json game = game_id.empty() ? Json(nullptr) : emulators::find_game(game_id);
    Json answer{{"supported", game.is_object() && netplay::supports(game)}};
    if (answer["supported"].get<bool>()) {
      // what the interface tells before the player tries: the core cannot play online, or
      // another installed core plays it online
      const Json ready = netplay::readiness(game);
      for (const char* key : {"error", "online_core", "online_core_name"})
        if (ready.contains(key)) answer[key] = ready[key];
    }
    return json_response(answer);
  });
  routes.post("/api/netplay/host", host_route);
  routes.post("/api/netplay/join", join_route);
  routes.post("/api/netplay/stop", [](const Request&) { return json_response(netplay::stop()); });
  routes.get("/api/netplay/status", [](const Request&) { return json_response(netplay::status()); });
}

}  // namespace lumetra::server
