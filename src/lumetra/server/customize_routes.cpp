// Custom names and covers of games, the home screen's image widgets, music and background.
#include <charconv>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "lumetra/customize/bg_image.hpp"
#include "lumetra/customize/customize.hpp"
#include "lumetra/server/file_responder.hpp"
#include "lumetra/server/route_table.hpp"
#include "util/json_access.hpp"

namespace lumetra::server {

namespace {

using util::text_member;
using util::truthy;
// The reference points into the request's body, so it must not outlive the request.
const Json& field(const Request& req, const char* key) { return util::member(req.body, key); }

// A required id field as text (ids sent as numbers are taken as their JSON text); nullopt when
// it is missing or false.
std::optional<std::string> required_text(const Request& req, const char* key) {
  const Json& value = field(req, key);
  if (!truthy(value)) return std::nullopt;
  // An id sent as 42 becomes "42"; a string is taken without the quotes that dump would add.
  return value.is_string() ? value.get<std::string>() : value.dump();
}

// An optional framing number: absent or null leaves the stored value alone.
bool framing_value(const Request& req, const char* key, std::optional<Json>& out) {
  // The result says whether the field is acceptable, not whether it was given: null returns true
  // and leaves out empty, which set_art receives as "no new value".
  const Json& value = field(req, key);
  if (value.is_null()) return true;
  if (!value.is_number()) return false;
  out = value;
  return true;
}

// A grid position as the interface sends it: a number (whole part taken), a truth value or a
// text of digits; 0 when absent.
std::optional<long long> grid_number(const Request& req, const char* key) {
  // Here nullopt means a value that cannot be read as a number, whereas an absent field is a valid
  // 0.
  const Json& value = field(req, key);
  if (value.is_null()) return 0;
  if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
  if (value.is_number_integer()) return value.get<long long>();
  if (value.is_number_float()) {
    const double d = value.get<double>();
    // Converting a double outside the range of long long is undefined, so the bounds come first;
    // NaN fails both comparisons and is refused too. The cast cuts toward zero: 2.7 gives 2 and
    // -2.7 gives -2.
    if (d > -9.0e18 && d < 9.0e18) return static_cast<long long>(d);
    return std::nullopt;
  }
  if (value.is_string()) {
    const std::string& text = value.get_ref<const std::string&>();
    long long n = 0;
    // std::from_chars does not accept a leading plus sign, so it is skipped by hand.
    const char* begin = text.data() + (text.starts_with('+') ? 1 : 0);
    const auto [end, ec] = std::from_chars(begin, text.data() + text.size(), n);
    // The whole text must be consumed: "12" gives 12, while "12px" stops at the "p" and is
    // refused, as is an empty text.
    if (ec == std::errc() && end == text.data() + text.size() && begin != end) return n;
  }
  return std::nullopt;
}

// A missing name reaches customize::rename as whatever text_member yields for an absent member,
// without a refusal here.
Response rename_route(const Request& req) {
  const auto game_id = required_text(req, "game_id");
  if (!game_id) return refusal(400, "game_id required");
  customize::rename(*game_id, text_member(req.body, "name"));
  return json_response(Json{{"ok", true}});
}

// Serves two exclusive requests: a reset, or a new picture and framing. The framing fields are
// checked only on the second path, and all three before set_art is called, so one bad number
// changes nothing.
Response set_art_route(const Request& req) {
  const auto game_id = required_text(req, "game_id");
  if (!game_id) return refusal(400, "game_id required");
  const std::string url = text_member(req.body, "url");
  const std::string data = text_member(req.body, "data");
  if (truthy(field(req, "reset"))) {
    // A reset together with a new picture is contradictory, so it is refused instead of letting
    // one side win.
    if (!url.empty() || !data.empty()) return refusal(400, "reset takes no url or data");
    return json_response(customize::reset_art(*game_id));
  }
  std::optional<Json> x, y, scale;
  if (!framing_value(req, "x", x) || !framing_value(req, "y", y) ||
      !framing_value(req, "scale", scale))
    return refusal(400, "x, y and scale must be numbers");
  return json_response(customize::set_art(*game_id, url, data, x, y, scale));
}

// The position is checked before add_widget sees the image, so a bad cell is refused without
// storing anything. All three fields may be absent, which places the widget at page 0, column 0,
// row 0.
Response widget_add_route(const Request& req) {
  const auto page = grid_number(req, "page"), col = grid_number(req, "col"),
             row = grid_number(req, "row");
  if (!page || !col || !row) return refusal(400, "page, col and row must be whole numbers");
  Json widget = customize::add_widget(text_member(req.body, "url"), text_member(req.body, "data"),
                                      *page, *col, *row);
  // A null widget is how add_widget reports an image it did not take.
  if (widget.is_null()) return refusal(400, "invalid image");
  return json_response(Json{{"ok", true}, {"widget", std::move(widget)}});
}

Response widget_image_route(const Request& req) {
  const auto id = required_text(req, "id");
  if (!id) return refusal(400, "id required");
  // A failure is told by "ok": false in the body rather than by a refusal; the update and delete
  // routes below do the same.
  const bool ok = customize::set_widget_image(*id, text_member(req.body, "url"),
                                              text_member(req.body, "data"));
  return json_response(Json{{"ok", ok}});
}

Response widget_update_route(const Request& req) {
  const auto id = required_text(req, "id");
  if (!id) return refusal(400, "id required");
  // The whole body goes along, id included; update_widget decides which members count.
  return json_response(Json{{"ok", customize::update_widget(*id, req.body)}});
}

Response widget_delete_route(const Request& req) {
  const auto id = required_text(req, "id");
  if (!id) return refusal(400, "id required");
  return json_response(Json{{"ok", customize::delete_widget(*id)}});
}

// "clear" wins over any url or data in the same body.
Response home_music_post(const Request& req) {
  if (truthy(field(req, "clear"))) return json_response(customize::clear_home_music());
  Json result =
      customize::set_home_music(text_member(req.body, "url"), text_member(req.body, "data"));
  // The result is passed on unchanged, with its own "ok" member choosing between 200 and 400, so
  // the page gets the details of a failure as well.
  const bool ok = util::is_true(result, "ok");
  return json_response(result, ok ? 200 : 400);
}

Response home_music_get(const Request& req) {
  const auto path = customize::home_music_path();
  if (!path) return refusal(404, "no track");
  // send_file handles Range headers, which lets a player seek in the track without fetching all of
  // it.
  return send_file(*path, req);
}

Response bg_image_get(const Request& req) {
  const auto path = customize::bg_image_path();
  if (!path) return text_response(404);
  Response response = send_file(*path, req);
  // One year in seconds (365 * 86400). A browser may reuse its copy for that long without asking,
  // so a changed picture needs a different URL to show up at once.
  response.headers.emplace_back("Cache-Control", "max-age=31536000");
  return response;
}

}  // namespace

// The four routes given kMaxBody are those that read a "data" member, so their bodies can carry a
// whole image or track.
void add_customize_routes(Routes& routes) {
  routes.post("/api/rename", rename_route);
  routes.post("/api/set_art", set_art_route, kMaxBody);
  routes.post("/api/widget_add", widget_add_route, kMaxBody);
  routes.post("/api/widget_image", widget_image_route, kMaxBody);
  routes.post("/api/widget_update", widget_update_route);
  routes.post("/api/widget_delete", widget_delete_route);
  routes.post("/api/home_music", home_music_post, kMaxBody);
  routes.get("/api/home_music", home_music_get);
  routes.get("/api/bg_image", bg_image_get);
}

}  // namespace lumetra::server
