/*
 * Holds the request lookups, the builders of common answers and the table that maps exact paths to
 * handlers. GET and POST handlers live in separate maps, and body limits in a third one keyed by
 * POST path. Routes are added first, may then be wrapped in place, and are looked up through find.
 */
#include "lumetra/server/routes.hpp"

#include <strings.h>

#include <nlohmann/json.hpp>

#include "util/json_text.hpp"

namespace lumetra::server {

// The first matching header wins when a name is repeated, and a header with an empty value looks
// the same as an absent one.
std::string Request::header(std::string_view name) const {
  for (const auto& [key, value] : headers)
    if (key.size() == name.size() && strncasecmp(key.data(), name.data(), name.size()) == 0)
      return value;
  return {};
}

// A key that is present returns its own value even when that is empty; the fallback is for absent
// keys.
std::string Request::query_or(const std::string& key, const std::string& fallback) const {
  auto it = query.find(key);
  return it == query.end() ? fallback : it->second;
}

Response json_response(const Json& value, int status) {
  Response response;
  response.status = status;
  response.content_type = "application/json";
  response.body = util::dumps_api(value);
  return response;
}

Response refusal(int status, std::string_view text) {
  return json_response(Json{{"ok", false}, {"error", std::string(text)}}, status);
}

Response text_response(int status, std::string content_type, std::string body) {
  Response response;
  response.status = status;
  response.content_type = std::move(content_type);
  response.body = std::move(body);
  return response;
}

void Routes::get(std::string path, Handler handler) { get_[std::move(path)] = std::move(handler); }

void Routes::post(std::string path, Handler handler, std::size_t max_body) {
  // The limit is stored before the next line moves path away; in the other order it would go under
  // a moved-from key.
  max_body_[path] = max_body;
  post_[std::move(path)] = std::move(handler);
}

std::size_t Routes::max_body(std::string_view path) const {
  auto it = max_body_.find(path);
  return it == max_body_.end() ? kMaxJsonBody : it->second;
}

// Handlers are replaced inside the maps, so paths and body limits stay unchanged. Routes added
// afterwards are not wrapped.
void Routes::wrap_each(
    const std::function<Handler(std::string_view method, std::string_view path, Handler)>& wrap) {
  for (auto& [path, handler] : get_) handler = wrap("GET", path, std::move(handler));
  for (auto& [path, handler] : post_) handler = wrap("POST", path, std::move(handler));
}

const Handler* Routes::find(std::string_view method, std::string_view path) const {
  const auto& table = method == "POST" ? post_ : get_;
  // Other methods are turned away here, because the choice above would otherwise send them to the
  // GET table.
  if (method != "POST" && method != "GET") return nullptr;
  auto it = table.find(path);
  return it == table.end() ? nullptr : &it->second;
}

}  // namespace lumetra::server
