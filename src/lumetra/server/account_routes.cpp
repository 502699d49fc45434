// What the sign-in screen needs from the back end: the master server's address, which the page
// then talks to directly (the master answers loopback pages' cross-origin requests). The
// signed-in account itself is stored through /api/config.
#include <nlohmann/json.hpp>

#include "lumetra/master/master.hpp"
#include "lumetra/server/route_table.hpp"

namespace lumetra::server {

void add_account_routes(Routes& routes) {
  routes.get("/api/master", [](const Request&) {
    Json answer = Json::object();
    answer["url"] = master::url();
    return json_response(answer);
  });
}

}  // namespace lumetra::server
