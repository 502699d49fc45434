// Routes that start games, report and set the in-game state, and detect emulators.
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "lumetra/config/config.hpp"
#include "lumetra/emulators/emulators.hpp"
#include "lumetra/emulators/library_access.hpp"
#include "lumetra/ingame/ingame.hpp"
#include "lumetra/server/route_table.hpp"
#include "util/json_access.hpp"

namespace lumetra::server {

namespace {

using util::truthy;
const Json& field(const Json& body, const char* key) { return util::member(body, key); }

Json setup_answer(const emulators::Readiness& ready, const Json& game) {
  const auto system = game.value("system", "");
  return Json{{"ok", false},
              {"needs_setup", true},
              {"need_retroarch", ready.need_retroarch},
              {"need_core", ready.need_core ? Json(*ready.need_core) : Json(nullptr)},
              {"need_flycast", ready.need_flycast.value_or(false)},
              {"need_dolphin", ready.need_dolphin.value_or(false)},
              {"title", field(game, "title")},
              {"system", emulators::system_display_name(system)}};
}

Response launch_route(const Request& req) {
  const Json id = field(req.body, "game_id");
  if (!truthy(id)) return refusal(400, "game_id required");
  const std::string game_id = id.is_string() ? id.get<std::string>() : id.dump();
  const Json game = emulators::find_game(game_id);
  if (!game.is_object()) return refusal(404, "game not found");

  const auto ready = emulators::readiness(game);
  if (ready.needs_setup()) return json_response(setup_answer(ready, game));

  const auto result = emulators::launch(game_id);
  Json answer = emulators::to_json(result);
  if (result.ok) {
    Json entered = game;
    entered["id"] = game_id;
    ingame::_enter_ingame_for(answer, entered);
  }
  return json_response(answer);
}

Response set_ingame_route(const Request& req) {
  const Json t = field(req.body, "title");
  std::string text;
  if (truthy(t)) {
    if (!t.is_string()) throw std::invalid_argument("title must be a string");
    text = t.get<std::string>();
  }
  ingame::set_ingame_state(truthy(field(req.body, "in_game")), text);
  return json_response(Json{{"ok", true}});
}

Response overlay_state_route(const Request&) {
  const auto state = ingame::ingame_state();
  const Json config = config::load();
  auto from_config = [&](const char* key, Json fallback) {
    auto it = config.find(key);
    return it == config.end() ? fallback : *it;
  };
  return json_response(Json{{"in_game", state.in_game},
                            {"title", state.title},
                            {"game_id", state.game_id},
                            {"theme", from_config("theme", Json::object())},
                            {"account", from_config("account", Json())},
                            {"sound", from_config("sound", true)},
                            {"volume", from_config("volume", Json())},
                            {"mic_id", from_config("mic_id", "")}});
}

}  // namespace

void add_launch_routes(Routes& routes) {
  routes.post("/api/launch", launch_route);
  routes.get("/api/ingame", [](const Request&) {
    const auto state = ingame::ingame_state();
    return json_response(Json{{"in_game", state.in_game}, {"title", state.title}});
  });
  routes.post("/api/set_ingame", set_ingame_route);
  routes.post("/api/overlay_set_panel", [](const Request& req) {
    ingame::set_overlay_panel(truthy(field(req.body, "open")));
    return json_response(Json{{"ok", true}});
  });
  routes.post("/api/overlay_grab", [](const Request& req) {
    ingame::set_overlay_grab(truthy(field(req.body, "on")));
    return json_response(Json{{"ok", true}});
  });
  routes.post("/api/overlay_focus_main", [](const Request&) {
    ingame::focus_main_window();
    return json_response(Json{{"ok", true}});
  });
  routes.get("/api/overlay_state", overlay_state_route);
  routes.post("/api/detect", [](const Request&) {
    return json_response(emulators::detect(true));
  });
}

}  // namespace lumetra::server
