// Temporary stand-in for the server's route table until it is merged.
#include <nlohmann/json.hpp>

#include "lumetra/server/routes.hpp"
#include "util/json_text.hpp"

namespace lumetra::server {

Response json_response(const Json& value, int status) {
  Response r;
  r.status = status;
  r.content_type = "application/json";
  r.body = util::dumps_api(value);
  return r;
}

// Registering the same path again replaces the earlier handler.
void Routes::get(std::string path, Handler handler) { get_[std::move(path)] = std::move(handler); }
void Routes::post(std::string path, Handler handler) { post_[std::move(path)] = std::move(handler); }
const Handler* Routes::find(std::string_view method, std::string_view path) const {
  // Any method other than exactly "POST" is looked up among the GET handlers. The path must match
  // a registered one in full; there are no patterns or prefixes.
  const auto& table = method == "POST" ? post_ : get_;
  const auto it = table.find(path);
  return it == table.end() ? nullptr : &it->second;
}

}  // namespace lumetra::server
