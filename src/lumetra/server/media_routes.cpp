// Screenshots from the desktop shell's capture hook, clips recorded by the overlay page, and
// the media gallery's listing and deletion.
#include <exception>
#include <string>

#include <nlohmann/json.hpp>

#include "lumetra/ingame/ingame.hpp"
#include "lumetra/media/media.hpp"
#include "lumetra/server/route_table.hpp"
#include "lumetra/shell/hooks.hpp"
#include "util/json_access.hpp"

namespace lumetra::server {

namespace {

// Bridges HTTP requests to the capture hook and the media module: captures and clips can take
// their title from the in-game state, and clip saving and deletion pass on the status the media
// module chose.
Response overlay_screenshot(const Request&) {
  // Held in a local so that the test and the call below use the same hook.
  const shell::ScreenshotHook hook = shell::screenshot_hook();
  if (!hook) return refusal(400, "screenshot unavailable");
  std::string image;
  try {
    image = hook();
  } catch (const std::exception& e) {
    return refusal(500, e.what());
  }
  if (image.empty()) return refusal(500, "capture failed");
  const std::string title = ingame::ingame_state().title;
  // A failed save does not fail the request: the answer keeps ok true and carries the image, with
  // saved false.
  const bool saved = media::_save_screenshot(image, title);
  return json_response(Json{{"ok", true}, {"image", image}, {"title", title}, {"saved", saved}});
}

Response save_clip(const Request& req) {
  std::string title = util::text_member(req.body, "title");
  // The request's title wins, then the in-game one; if both are empty the clip is saved under
  // "Unknown", so save_clip gets a non-empty title.
  if (title.empty()) title = ingame::ingame_state().title;
  if (title.empty()) title = "Unknown";
  const auto outcome = media::save_clip(util::text_member(req.body, "data"), title);
  return json_response(outcome.body, outcome.status);
}

Response delete_media(const Request& req) {
  const auto outcome = media::delete_media(util::text_member(req.body, "url"));
  return json_response(outcome.body, outcome.status);
}

}  // namespace

void add_media_routes(Routes& routes) {
  routes.post("/api/overlay_screenshot", overlay_screenshot);
  // The clip itself travels in the body's data member, hence the explicit kMaxBody.
  routes.post("/api/save_clip", save_clip, kMaxBody);
  routes.get("/api/media", [](const Request&) { return json_response(media::list_media()); });
  routes.post("/api/media/delete", delete_media);
}

}  // namespace lumetra::server
