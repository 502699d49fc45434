// Game details, the IGDB connection test and the clearing of the art and metadata caches.
#include <nlohmann/json.hpp>

#include "lumetra/library/library.hpp"
#include "lumetra/metadata/metadata.hpp"
#include "lumetra/scraper/listing.hpp"
#include "lumetra/server/route_table.hpp"

namespace lumetra::server {

void add_metadata_routes(Routes& routes) {
  routes.get("/api/igdb_test", [](const Request&) { return json_response(metadata::igdb_test()); });
  routes.post("/api/clear_cache", [](const Request&) {
    // The two caches are cleared by separate calls and the answer carries one total, so 3 from the
    // first and 4 from the second give "cleared": 7.
    const std::size_t cleared = metadata::clear_cache() + scraper::clear_listing_cache();
    Json answer = Json::object();
    answer["ok"] = true;
    answer["cleared"] = cleared;
    return json_response(answer);
  });
  routes.get("/api/game_meta", [](const Request& req) {
    const std::string game_id = req.query_or("game_id");
    // A missing or empty game_id becomes null without a lookup, so it ends in the same 404 as an
    // id that yields no object.
    const Json game = game_id.empty() ? Json(nullptr) : library::get_game(game_id);
    if (!game.is_object()) {
      Json error = Json::object();
      error["error"] = "game not found";
      return json_response(error, 404);
    }
    // Only the exact value "1" sets the flag; "true" or an absent key counts as not forced.
    Json record = metadata::game_meta(game, req.query_or("force") == "1");
    // Written after the record is made, so the id asked for replaces a game_id the record may
    // already hold.
    record["game_id"] = game_id;
    return json_response(record);
  });
}

}  // namespace lumetra::server
