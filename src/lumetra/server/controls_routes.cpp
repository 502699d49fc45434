// Routes of the controller bindings: the layout with everything the settings screen shows,
// saving it, writing it into the emulators again, and going back to the defaults.
#include <nlohmann/json.hpp>

#include "lumetra/config/config.hpp"
#include "lumetra/controllers/controllers.hpp"
#include "lumetra/server/route_table.hpp"
#include "util/json_access.hpp"

namespace lumetra::server {

namespace {

namespace ctl = lumetra::controllers;

// The feeder and the virtual-controller driver are not part of this build yet: the answer
// shows them as absent and idle.
Json feeder_status() {
  return Json{{"running", false}, {"virtual", 0}, {"controllers", Json::array()}, {"error", ""}};
}

Response controls_get(const Request&) {
  const Json config = config::load();
  const Json& feeder = util::member(config, "controller_feeder");
  return json_response(Json{{"buttons", ctl::buttons_json()},
                            {"controls", ctl::current()},
                            {"menu_actions", ctl::menu_actions_json()},
                            {"ra_menu_actions", ctl::ra_menu_actions_json()},
                            {"categories", ctl::categories()},
                            {"consoles", ctl::consoles()},
                            {"vigembus", false},
                            {"feeder_enabled", feeder.is_null() ? true : util::truthy(feeder)},
                            {"feeder", feeder_status()}});
}

Response controls_post(const Request& request) {
  const Json& body = request.body;
  if (!body.is_object()) return refusal(400, "the body must be a JSON object");
  Json partial = Json::object();
  for (const char* key : {"keyboard", "gamepad"}) {
    const Json& v = util::member(body, key);
    partial[key] = util::truthy(v) ? v : Json::object();
  }
  for (const char* key : {"per_system", "menu", "ra_menu"})
    if (body.contains(key)) partial[key] = util::truthy(body[key]) ? body[key] : Json::object();
  if (auto error = ctl::validation_error(partial); !error.empty()) return refusal(400, error);
  const Json saved = ctl::save(partial);
  const Json applied = util::truthy_member(body, "apply", true) ? ctl::apply_all(saved) : Json::object();
  return json_response(Json{{"ok", true}, {"controls", saved}, {"applied", applied}});
}

Response controls_apply(const Request&) {
  return json_response(Json{{"ok", true}, {"applied", ctl::apply_all()}});
}

Response controls_reset(const Request&) {
  const Json saved = ctl::save(Json{{"keyboard", ctl::DEFAULT_KEYBOARD()}, {"gamepad", ctl::DEFAULT_GAMEPAD()}});
  return json_response(Json{{"ok", true}, {"controls", saved}, {"applied", ctl::apply_all(saved)}});
}

}  // namespace

void add_controls_routes(Routes& routes) {
  routes.get("/api/controls", controls_get);
  routes.post("/api/controls", controls_post);
  routes.post("/api/controls/apply", controls_apply);
  routes.post("/api/controls/reset", controls_reset);
}

}  // namespace lumetra::server
