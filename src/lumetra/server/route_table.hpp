#pragma once
// Every route family of the API. A feature adds one function here and one file of routes.
#include "lumetra/server/routes.hpp"

namespace lumetra::server {

void add_core_routes(Routes& routes);  // /api/health, /api/booted, /api/quit
// /api/launch, /api/ingame, /api/set_ingame, /api/overlay_*, /api/detect
void add_launch_routes(Routes& routes);
void add_setup_routes(Routes& routes);  // /api/needed_cores, /api/setup, /api/setup_status

// All families, in the order above.
Routes build_route_table();

}  // namespace lumetra::server
