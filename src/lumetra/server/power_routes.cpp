// The power menu: what the machine lets this user do (sleep, restart, shut down) and doing it.
// Leaving Lumetra itself is /api/quit.
#include <nlohmann/json.hpp>

#include "lumetra/server/route_table.hpp"
#include "platform/power.hpp"
#include "util/json_access.hpp"

namespace lumetra::server {
namespace {

Response abilities(const Request&) {
  const auto can = platform::power_abilities();
  Json answer = Json::object();
  answer["ok"] = true;
  answer["exit"] = true;
  answer["sleep"] = can.sleep;
  answer["restart"] = can.restart;
  answer["shut_down"] = can.shut_down;
  return json_response(answer);
}

Response act(const Request& req) {
  const std::string action = util::text_member(req.body, "action");
  platform::PowerAction what{};
  if (action == "sleep")
    what = platform::PowerAction::sleep;
  else if (action == "restart")
    what = platform::PowerAction::restart;
  else if (action == "shut_down")
    what = platform::PowerAction::shut_down;
  else
    return refusal(400, "action must be sleep, restart or shut_down");
  const std::string error = platform::power_action(what);
  if (!error.empty()) return json_response(Json{{"ok", false}, {"error", error}});
  return json_response(Json{{"ok", true}});
}

}  // namespace

void add_power_routes(Routes& routes) {
  routes.get("/api/power", abilities);
  routes.post("/api/power", act);
}

}  // namespace lumetra::server
