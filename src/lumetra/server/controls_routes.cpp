// Routes of the controller bindings: the layout with everything the settings screen shows,
// saving it, writing it into the emulators again, and going back to the defaults; the
// virtual-controller driver's install and the controller feeder's switch.
#include <nlohmann/json.hpp>

#include "lumetra/config/config.hpp"
#include "lumetra/controllers/controllers.hpp"
#include "lumetra/downloader/driver.hpp"
#include "lumetra/downloader/job.hpp"
#include "lumetra/feeder/feeder.hpp"
#include "lumetra/server/route_table.hpp"
#include "util/json_access.hpp"

namespace lumetra::server {

namespace {

namespace ctl = lumetra::controllers;

// Gathers the whole settings screen in one answer, so the page needs no further request to draw
// it. The bindings come from ctl::current, while the feeder switch is read from the configuration.
Response controls_get(const Request&) {
  const Json config = config::load();
  const Json& feeder = util::member(config, "controller_feeder");
  return json_response(Json{{"buttons", ctl::buttons_json()},
                            {"controls", ctl::current()},
                            {"menu_actions", ctl::menu_actions_json()},
                            {"ra_menu_actions", ctl::ra_menu_actions_json()},
                            {"categories", ctl::categories()},
                            {"consoles", ctl::consoles()},
                            {"vigembus", downloader::vigembus_installed()},
                            {"feeder_enabled", feeder.is_null() ? true : util::truthy(feeder)},
                            {"feeder", feeder::to_json(feeder::status())}});
}

// Builds a cleaned copy of the known sections, has it validated, and only then saves it, so a
// refused body changes nothing. Other members of the body are not passed on.
Response controls_post(const Request& request) {
  const Json& body = request.body;
  if (!body.is_object()) return refusal(400, "the body must be a JSON object");
  Json partial = Json::object();
  for (const char* key : {"keyboard", "gamepad"}) {
    const Json& v = util::member(body, key);
    // Both keys are present in partial even when the body lacks them; a missing or falsy one
    // becomes an empty object.
    partial[key] = util::truthy(v) ? v : Json::object();
  }
  // Unlike the two above, these sections are left out when the body does not name them, so
  // ctl::save can tell "not sent" from "sent empty". A null sent here becomes an empty object.
  for (const char* key : {"per_system", "menu", "ra_menu"})
    if (body.contains(key)) partial[key] = util::truthy(body[key]) ? body[key] : Json::object();
  if (auto error = ctl::validation_error(partial); !error.empty()) return refusal(400, error);
  const Json saved = ctl::save(partial);
  // Applies what ctl::save returned rather than what was posted. With "apply" false the bindings
  // are stored and "applied" is an empty object.
  const Json applied = util::truthy_member(body, "apply", true) ? ctl::apply_all(saved) : Json::object();
  return json_response(Json{{"ok", true}, {"controls", saved}, {"applied", applied}});
}

Response controls_apply(const Request&) {
  return json_response(Json{{"ok", true}, {"applied", ctl::apply_all()}});
}

// Hands over only the keyboard and gamepad defaults; per_system, menu and ra_menu are not named in
// the call.
Response controls_reset(const Request&) {
  const Json saved = ctl::save(Json{{"keyboard", ctl::DEFAULT_KEYBOARD()}, {"gamepad", ctl::DEFAULT_GAMEPAD()}});
  return json_response(Json{{"ok", true}, {"controls", saved}, {"applied", ctl::apply_all(saved)}});
}

// Answers with the job's status as it stands right after the start; "started" carries the outcome
// of the start itself.
Response vigembus_post(const Request&) {
  if (downloader::vigembus_installed()) return json_response(Json{{"ok", true}, {"already", true}});
  const bool started = downloader::start_vigembus();
  return json_response(
      Json{{"ok", true}, {"started", started}, {"status", downloader::to_json(downloader::job_status())}});
}

Response feeder_post(const Request& request) {
  const bool enabled = util::truthy_member(request.body, "enabled", true);
  // Stores the choice before switching the feeder, so the setting and the action come from the
  // same value.
  config::update(Json{{"controller_feeder", enabled}});
  if (enabled)
    feeder::start();
  else
    feeder::stop();
  return json_response(Json{{"ok", true}, {"enabled", enabled}, {"feeder", feeder::to_json(feeder::status())}});
}

}  // namespace

void add_controls_routes(Routes& routes) {
  routes.get("/api/controls", controls_get);
  routes.post("/api/controls", controls_post);
  routes.post("/api/controls/apply", controls_apply);
  routes.post("/api/controls/reset", controls_reset);
  routes.post("/api/controls/vigembus", vigembus_post);
  routes.post("/api/controls/feeder", feeder_post);
}

}  // namespace lumetra::server
