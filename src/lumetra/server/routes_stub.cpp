// Interim route table and request helpers until the HTTP server core is in.
#include <algorithm>
#include <cctype>

#include <nlohmann/json.hpp>

#include "lumetra/server/routes.hpp"
#include "util/json_text.hpp"

namespace lumetra::server {

std::string Request::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    // The sizes are compared first because std::equal reads as many characters from name as key
    // holds.
    if (key.size() == name.size() &&
        std::equal(key.begin(), key.end(), name.begin(), [](char a, char b) {
          // The casts matter because std::tolower is undefined for negative values, which a signed
          // char gives for bytes above 0x7F.
          return std::tolower(static_cast<unsigned char>(a)) ==
                 std::tolower(static_cast<unsigned char>(b));
        }))
      return value;
  }
  return {};
}

std::string Request::query_or(const std::string& key, const std::string& fallback) const {
  auto it = query.find(key);
  // The fallback stands in only for an absent key; an empty stored value is returned as it is.
  return it == query.end() ? fallback : it->second;
}

Response json_response(const Json& value, int status) {
  Response r;
  r.status = status;
  r.content_type = "application/json";
  r.body = util::dumps_api(value);
  return r;
}

// Assigning through the path means that a second handler for the same path replaces the first.
void Routes::get(std::string path, Handler handler) { get_[std::move(path)] = std::move(handler); }
void Routes::post(std::string path, Handler handler) { post_[std::move(path)] = std::move(handler); }

// The pointer refers to the handler inside the map and stays valid while that entry exists, also
// when other paths are added.
const Handler* Routes::find(std::string_view method, std::string_view path) const {
  const auto& table = method == "POST" ? post_ : get_;
  auto it = table.find(path);
  return it == table.end() ? nullptr : &it->second;
}

}  // namespace lumetra::server
