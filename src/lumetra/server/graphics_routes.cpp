// Routes of the per-console graphics settings.
#include <exception>

#include <nlohmann/json.hpp>

#include "lumetra/graphics/graphics.hpp"
#include "lumetra/server/route_table.hpp"
#include "util/json_access.hpp"

namespace lumetra::server {

namespace {

Response error_only(int status, const std::string& text) {
  return json_response(Json{{"error", text}}, status);
}

// Checks go from the body's shape to the console to the settings, and the first that fails answers
// 400, so save runs only after validation.
Response graphics_post(const Request& request) {
  const Json& body = request.body;
  if (!body.is_object()) return error_only(400, "the body must be a JSON object");
  const auto console = util::text_member(body, "console");
  if (console.empty()) return error_only(400, "console required");
  // The truthy test comes first because body is const, and indexing a const object with a missing
  // key is undefined; otherwise an empty object goes on to validation.
  const Json settings = util::truthy(util::member(body, "settings")) ? body["settings"] : Json::object();
  if (auto error = graphics::validation_error(console, settings); !error.empty()) return error_only(400, error);
  try {
    return json_response(graphics::save(console, settings));
  } catch (const std::exception& e) {
    // Unlike the 400 answers, this one carries ok as false beside the error.
    return json_response(Json{{"ok", false}, {"error", std::string("settings saved, but not written: ") + e.what()}}, 500);
  }
}

}  // namespace

void add_graphics_routes(Routes& routes) {
  routes.get("/api/graphics", [](const Request&) { return json_response(graphics::current()); });
  routes.post("/api/graphics", graphics_post);
}

}  // namespace lumetra::server
