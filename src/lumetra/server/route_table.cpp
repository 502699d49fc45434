/*
 * Collects the routes of all families into one table by passing the same Routes object to each in
 * turn.
 */
#include "lumetra/server/route_table.hpp"

namespace lumetra::server {

// A path added twice for one method keeps the handler of the later call, because adding assigns to
// the map entry.
Routes build_route_table() {
  Routes routes;
  add_core_routes(routes);
  add_library_routes(routes);
  add_launch_routes(routes);
  add_setup_routes(routes);
  add_art_routes(routes);
  add_metadata_routes(routes);
  add_account_routes(routes);
  add_achievements_routes(routes);
  add_controls_routes(routes);
  add_graphics_routes(routes);
  add_customize_routes(routes);
  add_media_routes(routes);
  add_cloudsave_routes(routes);
  add_netplay_routes(routes);
  add_browse_routes(routes);
  add_power_routes(routes);
  return routes;
}

}  // namespace lumetra::server
