#pragma once
// Every route family of the API. A feature adds one function here and one file of routes.
#include "lumetra/server/routes.hpp"

namespace lumetra::server {

void add_core_routes(Routes& routes);  // /api/health, /api/booted, /api/quit
// /api/state, /api/session, /api/library, /api/systems, /api/scan, /api/pick_exe,
// /api/add_exe, /api/remove_exe, /api/shortcut, /api/config
void add_library_routes(Routes& routes);
// Builds the session and library answers ahead of the first page, which on a large library
// would otherwise wait for them.
void prepare_state_answer();
// /api/launch, /api/ingame, /api/set_ingame, /api/overlay_*, /api/detect
void add_launch_routes(Routes& routes);
void add_setup_routes(Routes& routes);  // /api/needed_cores, /api/setup, /api/setup_status
// /api/scrape, /api/scrape_status, /api/igdb_cover, /api/igdb_cover_id, /api/igdb_resolve,
// /api/image_search
void add_art_routes(Routes& routes);
// /api/igdb_test, /api/clear_cache, /api/game_meta
void add_metadata_routes(Routes& routes);
// /api/master, /api/account/export
void add_account_routes(Routes& routes);
// /api/overlay_achievements, /api/ra/overview, /api/ra/game, /api/ra/diagnose
void add_achievements_routes(Routes& routes);
// /api/controls, /api/controls/apply, /api/controls/reset
void add_controls_routes(Routes& routes);
void add_graphics_routes(Routes& routes);  // /api/graphics
// /api/rename, /api/set_art, /api/widget_*, /api/home_music, /api/bg_image
void add_customize_routes(Routes& routes);
// /api/overlay_screenshot, /api/save_clip, /api/media, /api/media/delete
void add_media_routes(Routes& routes);
// /api/cloudsave/status, /api/cloudsave/push, /api/cloudsave/pull, /api/cloudsave/versions
void add_cloudsave_routes(Routes& routes);
// /api/netplay/supports, /api/netplay/host, /api/netplay/join, /api/netplay/stop,
// /api/netplay/status
void add_netplay_routes(Routes& routes);

// /api/browse, /api/browse/places, /api/browse/remember, /api/browse/read
void add_browse_routes(Routes& routes);

// /api/power (what the machine allows; sleep, restart, shut down)
void add_power_routes(Routes& routes);

// All families, in the order above.
Routes build_route_table();

}  // namespace lumetra::server
