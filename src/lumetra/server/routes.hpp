#pragma once
// What a route sees and answers. Each feature adds its routes in a file of its own
// (server/<family>_routes.cpp) through one function listed in route_table.hpp.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/json.hpp"

namespace lumetra::server {

// Largest request body accepted (64 MiB), for routes that take files; larger ones get 413.
inline constexpr std::size_t kMaxBody = 67108864;
// Largest body of a route that takes plain JSON (1 MiB).
inline constexpr std::size_t kMaxJsonBody = 1048576;

struct Request {
  std::string method;  // "GET", "POST" ("HEAD" reaches GET routes as "GET")
  std::string path;    // decoded path, without the query
  Json body;           // the JSON body; an empty object when absent, not JSON-typed or JSON-false
  std::map<std::string, std::string> query;  // percent-decoded, "+" as space, last value wins
  std::vector<std::pair<std::string, std::string>> headers;

  // Header value by case-insensitive name; empty when absent.
  std::string header(std::string_view name) const;
  // Query value, or fallback when the key is absent.
  std::string query_or(const std::string& key, const std::string& fallback = "") const;
};

struct Response {
  int status = 200;
  std::string content_type;  // empty: no Content-Type header
  std::string body;
  // When set, the body is this shared text instead (an answer kept for many requests).
  std::shared_ptr<const std::string> shared_body;
  std::vector<std::pair<std::string, std::string>> headers;  // added as given
  // When set, the body is streamed from this file instead: file_length bytes from file_offset.
  std::filesystem::path file;
  std::uint64_t file_offset = 0;
  std::uint64_t file_length = 0;
};

// The compact JSON answer: Python-compatible text, only Content-Type "application/json" added.
Response json_response(const Json& value, int status = 200);
// Short JSON refusal: {"ok": false, "error": text}.
Response refusal(int status, std::string_view text);
// Any other answer: a status with an optional body of the given content type.
Response text_response(int status, std::string content_type = {}, std::string body = {});

using Handler = std::function<Response(const Request&)>;

class Routes {
 public:
  void get(std::string path, Handler handler);
  // max_body: the largest body the route takes (larger ones get 413 before it runs); the
  // default is the plain-JSON limit, 1 MiB.
  void post(std::string path, Handler handler, std::size_t max_body = kMaxJsonBody);
  // nullptr when the method has no route at that exact path
  const Handler* find(std::string_view method, std::string_view path) const;
  // The body limit of the POST route at path; 1 MiB when there is none.
  std::size_t max_body(std::string_view path) const;
  // Replaces every handler h by wrap(method, path, h).
  void wrap_each(const std::function<Handler(std::string_view method, std::string_view path, Handler)>& wrap);

 private:
  std::map<std::string, Handler, std::less<>> get_, post_;
  std::map<std::string, std::size_t, std::less<>> max_body_;
};

}  // namespace lumetra::server
