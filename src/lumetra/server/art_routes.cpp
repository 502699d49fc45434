// Box art and IGDB art options: the library scrape and its progress, covers, resolutions.
#include <nlohmann/json.hpp>

#include "lumetra/igdb/igdb.hpp"
#include "lumetra/library/library.hpp"
#include "lumetra/scraper/scrape_status.hpp"
#include "lumetra/server/route_table.hpp"

namespace lumetra::server {

void add_art_routes(Routes& routes) {
  // The answer is sent only when the whole scrape has ended. Progress and cancelling therefore
  // have routes of their own, to be called while this request is still open.
  routes.post("/api/scrape", [](const Request&) {
    const auto result = scraper::scrape_with_status();
    Json answer = Json::object();
    answer["total"] = result.total;
    answer["fetched"] = result.fetched;
    // The totals are sent in this case too, so "error" is what tells an unreachable source from a
    // scrape that found nothing.
    if (result.unreachable) answer["error"] = scraper::UNREACHABLE_TEXT;
    return json_response(answer);
  });
  routes.get("/api/scrape_status", [](const Request&) { return json_response(scraper::scrape_status()); });
  // "ok" is true even when nothing was running; "cancelled" tells whether there was a scrape to
  // stop.
  routes.post("/api/scrape_cancel", [](const Request&) {
    Json answer = Json::object();
    answer["ok"] = true;
    answer["cancelled"] = scraper::cancel_scrape();
    return json_response(answer);
  });
  // The ids of the games that have box art, for the interface to show covers as they land.
  routes.get("/api/boxart_ids", [](const Request&) {
    const Json index = library::load_index();
    Json ids = Json::array();
    // An index that is not an object, or one without "games", gives an empty id list.
    const Json games = index.is_object() ? index.value("games", Json::array()) : Json::array();
    // game is const, and the const operator[] of nlohmann::json needs the key to exist, so
    // contains has to come first. Entries whose "boxart" is null or another non-string are left
    // out.
    for (const auto& game : games)
      if (game.is_object() && game.contains("boxart") && game["boxart"].is_string() &&
          game.contains("id"))
        ids.push_back(game["id"]);
    Json answer = Json::object();
    answer["ids"] = std::move(ids);
    return json_response(answer);
  });

  routes.get("/api/igdb_cover", [](const Request& req) {
    Json answer = Json::object();
    answer["url"] = igdb::igdb_cover(req.query_or("name"));
    return json_response(answer);
  });
  routes.get("/api/igdb_cover_id", [](const Request& req) {
    Json answer = Json::object();
    answer["url"] = igdb::igdb_cover_by_id(req.query_or("id"));
    return json_response(answer);
  });
  routes.get("/api/igdb_resolve", [](const Request& req) {
    // Anything but an object, such as null, is sent as {}, so the page gets an object in every
    // case.
    Json result = igdb::igdb_resolve(req.query_or("name"));
    return json_response(result.is_object() ? result : Json::object());
  });
  routes.get("/api/image_search", [](const Request& req) {
    const std::string game_id = req.query_or("game_id");
    // Without a game id no search is made; both lists are still sent, empty.
    if (game_id.empty()) {
      Json answer = Json::object();
      answer["results"] = Json::array();
      answer["curated"] = Json::array();
      return json_response(answer);
    }
    return json_response(igdb::image_search(game_id, req.query_or("q")));
  });
}

}  // namespace lumetra::server
