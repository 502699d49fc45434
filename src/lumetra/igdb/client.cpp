// Credentials, the access token and the one request every IGDB feature sends.
#include <chrono>
#include <mutex>

#include <nlohmann/json.hpp>

#include "lumetra/config/config.hpp"
#include "lumetra/igdb/igdb.hpp"
#include "lumetra/igdb/state.hpp"
#include "lumetra/services/services.hpp"
#include "util/fs.hpp"
#include "util/http_client.hpp"
#include "util/json_text.hpp"

namespace lumetra::igdb {
namespace {

// An empty value means that no token is held. The expiry is compared with now_s(), so both have to
// stay on the same clock.
struct Token {
  std::string value;
  double exp = 0;  // seconds since the epoch
};

// Guards token. It is held only while the token is read or replaced, not during the HTTP request,
// so a slow token request does not block other threads at this lock.
std::mutex token_mutex;
Token token;

double now_s() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

// A missing key, a non-string value and a section that is not an object all give "", which
// _igdb_creds treats as unset and looks up in the environment.
std::string config_field(const Json& section, const char* key) {
  if (!section.is_object()) return {};
  auto it = section.find(key);
  return it != section.end() && it->is_string() ? it->get<std::string>() : std::string();
}

util::http::Options request_options() {
  util::http::Options options;
  options.timeout_s = services::timeout(IGDB_TIMEOUT_S);
  options.headers = {{"User-Agent", services::BROWSER_USER_AGENT}};
  return options;
}

}  // namespace

std::optional<Creds> _igdb_creds() {
  const Json document = config::load();
  auto section = document.find("igdb");
  // Being a named object, it lets igdb refer to either operand below without copying the section.
  // It must live as long as igdb is used.
  const Json empty = Json::object();
  const Json& igdb = section == document.end() ? empty : *section;
  Creds creds{config_field(igdb, "client_id"), config_field(igdb, "client_secret")};
  if (creds.client_id.empty()) creds.client_id = util::env_or("LUMETRA_IGDB_CLIENT_ID", "");
  if (creds.client_secret.empty())
    creds.client_secret = util::env_or("LUMETRA_IGDB_CLIENT_SECRET", "");
  if (creds.client_id.empty() || creds.client_secret.empty()) return std::nullopt;
  return creds;
}

bool igdb_configured() { return _igdb_creds().has_value(); }

std::optional<std::string> _igdb_token_get() {
  auto creds = _igdb_creds();
  if (!creds) return std::nullopt;
  {
    std::lock_guard lock(token_mutex);
    // With a token stored at second 1000 and expires_in 3600, exp is 4600 and the token is reused
    // until second 4570. The margin keeps a token from running out between this check and the
    // request that carries it.
    if (!token.value.empty() && token.exp - now_s() > 30) return token.value;
  }
  // Both credentials are percent-quoted because a character such as & would otherwise end the
  // parameter early.
  const std::string url = services::twitch_url() + "/oauth2/token?client_id=" +
                          util::http::quote(creds->client_id) +
                          "&client_secret=" + util::http::quote(creds->client_secret) +
                          "&grant_type=client_credentials";
  auto answer = util::http::request("POST", url, {}, request_options());
  // This return and the ones below leave the stored token as it was, so the next call tries again.
  if (!answer.ok) return std::nullopt;
  auto document = util::parse(answer.body);
  if (!document || !document->is_object()) return std::nullopt;
  auto value = document->find("access_token");
  if (value == document->end() || !value->is_string() || value->get_ref<const std::string&>().empty())
    return std::nullopt;
  // Used when the answer has no numeric expires_in: one hour.
  double expires_in = 3600;
  if (auto it = document->find("expires_in"); it != document->end() && it->is_number())
    expires_in = it->get<double>();
  std::lock_guard lock(token_mutex);
  token.value = value->get<std::string>();
  token.exp = now_s() + expires_in;
  // The returned copy is made before the lock is released, so another thread cannot change the
  // string midway.
  return token.value;
}

IgdbAnswer query(std::string_view text) {
  IgdbAnswer result;
  auto creds = _igdb_creds();
  if (!creds) {
    result.error = "no IGDB credentials";
    return result;
  }
  auto access = _igdb_token_get();
  if (!access) {
    result.error = "no IGDB access token";
    return result;
  }
  auto options = request_options();
  options.headers.emplace_back("Client-ID", creds->client_id);
  options.headers.emplace_back("Authorization", "Bearer " + *access);
  auto answer = util::http::request("POST", services::igdb_api_url() + "/v4/games", text, options);
  if (!answer.ok) {
    // The transport's own text wins. Without one the status is reported, so a 404 gives "HTTP
    // Error 404".
    result.error = answer.error.empty() ? "HTTP Error " + std::to_string(answer.status) : answer.error;
    return result;
  }
  auto document = util::parse(answer.body);
  if (!document) {
    result.error = "the answer is not JSON";
    return result;
  }
  // ok only says that the body parsed as JSON. It may still be an object or empty, so callers
  // check for an array before they read games.
  result.ok = true;
  result.data = std::move(*document);
  return result;
}

// A double quote inside the name would close the search text early and turn the rest into query
// syntax. Say "Hi" becomes search "Say Hi";
std::string search_clause(std::string_view name) {
  std::string clause = "search \"";
  for (char c : name)
    if (c != '"') clause += c;
  clause += "\";";
  return clause;
}

std::string _igdb_image(std::string_view image_id, std::string_view size) {
  return services::igdb_images_url() + "/igdb/image/upload/t_" + std::string(size) + "/" +
         util::http::quote(image_id) + ".jpg";
}

void _igdb_reset_token() {
  std::lock_guard lock(token_mutex);
  token = Token{};
}

}  // namespace lumetra::igdb
