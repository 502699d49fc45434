/*
 * Exchanges a user name and password for a login token with a single GET to the site's login
 * request. The reply must pass each check in turn, from transport to JSON object to success flag
 * to token, and a failure at any step gives nullopt without saying which.
 */
#include "lumetra/achievements/connect_token.hpp"

#include "lumetra/achievements/achievements.hpp"

#include <nlohmann/json.hpp>

#include "util/http_client.hpp"
#include "util/json_text.hpp"
#include "lumetra/services/services.hpp"

namespace lumetra::achievements {

std::optional<std::string> connect_token(const std::string& username,
                                         const std::string& password) {
  if (username.empty() || password.empty()) return std::nullopt;
  namespace http = util::http;
  http::Options options;
  options.timeout_s = services::timeout(12.0);
  options.headers = {{"User-Agent", services::USER_AGENT}};
  // Quoting keeps characters such as & inside the name or password from splitting the query.
  const auto url = site_url() + "/dorequest.php?r=login2&u=" + http::quote(username) +
                   "&p=" + http::quote(password);
  const auto reply = http::get(url, options);
  if (!reply.ok) return std::nullopt;
  const auto body = util::parse(reply.body);
  if (!body || !body->is_object()) return std::nullopt;
  const auto success = body->find("Success");
  const auto token = body->find("Token");
  // Only the JSON boolean true passes; the number 1 or the text "true" is refused.
  if (success == body->end() || *success != true) return std::nullopt;
  if (token == body->end() || !token->is_string() || token->get<std::string>().empty())
    return std::nullopt;
  return token->get<std::string>();
}

}  // namespace lumetra::achievements
