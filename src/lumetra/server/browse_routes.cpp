// The folder browser: one folder's entries, the places to start from, the places chosen lately
// and the reading of a chosen picture or track. POST only, so that the server's refusal of
// cross-site posts keeps other web pages from looking through the user's folders.
#include <algorithm>

#include <nlohmann/json.hpp>

#include "lumetra/browse/browse.hpp"
#include "lumetra/server/route_table.hpp"
#include "util/json_access.hpp"

namespace lumetra::server {
namespace {

// The cast matters where char is signed: the bytes of "é" would be negative there, fall below 0x20
// and get ordinary UTF-8 names refused.
bool has_control(const std::string& text) {
  return std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; });
}

Response list(const Request& req) {
  const std::string path = util::text_member(req.body, "path");
  // Checked before the path reaches the browse module. An empty path passes here, unlike in
  // remember.
  if (has_control(path)) return refusal(400, "control character in path");
  std::vector<std::string> extensions;
  // Items that are not strings are skipped; a missing or non-array "extensions" leaves the list
  // empty.
  if (auto it = req.body.find("extensions"); it != req.body.end() && it->is_array())
    for (const auto& ext : *it)
      if (ext.is_string()) extensions.push_back(ext.get<std::string>());
  const auto view = browse::list_folder(path, util::truthy_member(req.body, "files"), extensions);
  // A folder that cannot be listed is answered with "ok" false and the reason, while a malformed
  // path is refused with status 400.
  if (!view.ok) return json_response(Json{{"ok", false}, {"error", view.error}});
  Json entries = Json::array();
  for (const auto& e : view.entries) {
    Json item = Json::object();
    item["name"] = e.name;
    item["kind"] = e.folder ? "folder" : "file";
    // Folders carry no "size" key, so the page must look at "kind" before reading it.
    if (!e.folder) item["size"] = e.size;
    entries.push_back(std::move(item));
  }
  Json answer = Json::object();
  answer["ok"] = true;
  answer["path"] = view.path;
  answer["parent"] = view.parent;
  answer["entries"] = std::move(entries);
  answer["truncated"] = view.truncated;
  return json_response(answer);
}

Response places(const Request&) {
  // "ok" is added to the object that browse::places returns, so its own keys stay at the top level
  // of the answer.
  Json answer = browse::places();
  answer["ok"] = true;
  return json_response(answer);
}

Response remember(const Request& req) {
  const std::string path = util::text_member(req.body, "path");
  // An empty path is refused here because there would be no place to remember; both cases share
  // one message.
  if (path.empty() || has_control(path)) return refusal(400, "path required");
  browse::remember(path);
  return json_response(Json{{"ok", true}});
}

Response read(const Request& req) {
  const std::string path = util::text_member(req.body, "path");
  if (has_control(path)) return refusal(400, "control character in path");
  std::string error;
  // An empty result means failure, with the reason left in error, so data may be dereferenced only
  // after the check below.
  const auto data = browse::read_media(path, error);
  if (!data) return json_response(Json{{"ok", false}, {"error", error}});
  return json_response(Json{{"ok", true}, {"data", *data}});
}

}  // namespace

void add_browse_routes(Routes& routes) {
  routes.post("/api/browse", list);
  routes.post("/api/browse/places", places);
  routes.post("/api/browse/remember", remember);
  routes.post("/api/browse/read", read);
}

}  // namespace lumetra::server
