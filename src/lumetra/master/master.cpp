/*
 * Builds and sends requests to the master server and turns the replies into JSON objects or
 * MasterError. The base address and token are read from the configuration whenever a request is
 * built, so a changed setting applies to the next one without a restart. Lobby calls go out in one
 * step through lobby_call, while cloud calls are first prepared by _req and then handed to send.
 * The JSON helpers of both kinds end in parse_reply, whereas send alone returns the raw result for
 * its caller to judge. Log lines are written separately and do not depend on a request.
 */
#include "lumetra/master/master.hpp"

#include <nlohmann/json.hpp>

#include <ctime>
#include <fstream>

#include "lumetra/config/config.hpp"
#include "lumetra/services/services.hpp"
#include "platform/clock.hpp"
#include "util/json_text.hpp"
#include "util/utf8_text.hpp"

namespace lumetra::master {
namespace {

// The account record's text field at key (inside user when given), or "".
std::string account_text(const char* user_key, const char* key) {
  const Json config = config::load();
  const auto account = config.find("account");
  if (account == config.end() || !account->is_object()) return {};
  // A pointer is used so that the lookup can step from the account into its nested object without
  // copying either.
  const Json* record = &*account;
  if (user_key) {
    const auto user = record->find(user_key);
    if (user == record->end() || !user->is_object()) return {};
    record = &*user;
  }
  const auto value = record->find(key);
  return value != record->end() && value->is_string() ? value->get<std::string>() : std::string();
}

// scheme://host[:port] of a URL, lower-cased; empty when it has none.
std::string origin_of(std::string_view url) {
  const auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return {};
  // Without a path, query or fragment this is npos, and substr then keeps the whole text.
  const auto path = url.find_first_of("/?#", scheme_end + 3);
  std::string origin(url.substr(0, path));
  // The cast matters because tolower is undefined for negative values, which a plain char above
  // 0x7f may have.
  for (auto& c : origin) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return origin;
}

}  // namespace

std::string url() {
  // the address set in the interface's settings, else LUMETRA_MASTER_URL
  const Json config = config::load();
  const auto set = config.find("master_url");
  if (set != config.end() && set->is_string()) {
    // Trailing slashes go because callers append a path directly to the result.
    std::string value = set->get<std::string>();
    while (!value.empty() && value.back() == '/') value.pop_back();
    if (value.rfind("http://", 0) == 0 || value.rfind("https://", 0) == 0) return value;
  }
  return services::master_url();
}

std::string _token() { return account_text(nullptr, "token"); }

std::string _nick() {
  std::string name = account_text("user", "username");
  if (name.empty()) name = "Lumetra Player";
  // The limit applies to the fallback name as well.
  return util::first_chars(name, 32);
}

std::string _master_host(std::string_view base) {
  for (std::string_view scheme : {"http://", "https://"}) {
    if (base.substr(0, scheme.size()) == scheme) {
      base.remove_prefix(scheme.size());
      break;
    }
  }
  // Cutting at the colon and then at the slash copes with a missing port or path:
  // "Host:8443/lobby" and "Host/lobby" both give "Host". When find returns npos, substr keeps
  // everything.
  base = base.substr(0, base.find(':'));
  return std::string(base.substr(0, base.find('/')));
}

std::string _master_host() { return _master_host(url()); }

bool is_master_url(std::string_view address) {
  const std::string origin = origin_of(address);
  // The empty test keeps an address without a scheme from matching a base address that has none
  // either.
  return !origin.empty() && origin == origin_of(url());
}

}  // namespace lumetra::master

// ---- requests

namespace lumetra::master {
namespace {

constexpr const char* kUserAgent = "Lumetra/0.1";

// With nobody signed in the token is empty and the header is still sent, as "Bearer " with nothing
// after it.
std::string bearer() { return "Bearer " + _token(); }

}  // namespace

util::http::Headers lobby_headers() {
  return {{"Content-Type", "application/json"}, {"Authorization", bearer()}};
}

util::http::Headers cloud_headers(bool with_body) {
  util::http::Headers headers{{"User-Agent", kUserAgent}, {"Authorization", bearer()}};
  if (with_body) headers.emplace_back("Content-Type", "application/json");
  return headers;
}

Json parse_reply(const util::http::Result& result) {
  // Checked before the body, so a failed call with an empty body throws instead of passing for {}.
  if (!result.ok) throw MasterError(result.error, result.status);
  if (result.body.empty()) return Json::object();
  // The false turns parse exceptions off; bad input comes back as a discarded value, which the
  // next test turns into a MasterError.
  Json parsed = Json::parse(result.body, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object())
    throw MasterError("the master server's answer is not a JSON object", result.status);
  return parsed;
}

namespace {

Json lobby_call(const std::string& method, const std::string& path, const std::string& text) {
  util::http::Options options;
  options.timeout_s = 8;
  options.headers = lobby_headers();
  return parse_reply(util::http::request(method, url() + path, text, options));
}

}  // namespace

Json _master(const std::string& method, const std::string& path) {
  return lobby_call(method, path, {});
}

Json _master(const std::string& method, const std::string& path, const Json& body) {
  return lobby_call(method, path, util::dumps_api(body));
}

// Address and token are fixed when the request is prepared, so a configuration change before
// send() does not reach it.
PreparedRequest _req(const std::string& path, const std::optional<std::string>& body,
                     const std::string& method) {
  PreparedRequest request;
  request.method = method;
  request.url = url() + path;
  request.body = body;
  // What counts is whether a body was given, not its length: an empty string still gets a
  // Content-Type, nullopt does not.
  request.headers = cloud_headers(body.has_value());
  return request;
}

util::http::Result send(const PreparedRequest& request, double timeout_s, double total_s) {
  util::http::Options options;
  options.timeout_s = timeout_s;
  options.total_timeout_s = total_s;
  options.headers = request.headers;
  return util::http::request(request.method, request.url, request.body.value_or(std::string()),
                             options);
}

// No total limit is passed, so only the single waits are bounded.
Json _master_get_json(const std::string& path) { return parse_reply(send(_req(path), 15)); }

std::string log_safe(std::string_view text) {
  static const char* hex = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    // As a signed char, a byte from 0x80 up would be negative and pass the test for control
    // characters; unsigned, the bytes of UTF-8 text go through unchanged.
    const auto c = static_cast<unsigned char>(ch);
    // Backslashes are doubled so that a typed \n in the text stays distinct from an escaped line
    // break.
    if (c == '\\') out += "\\\\";
    else if (c == '\r') out += "\\r";
    else if (c == '\n') out += "\\n";
    else if (c == '\t') out += "\\t";
    else if (c < 0x20 || c == 0x7f) {
      out += "\\x";
      // High four bits first, then the low four: 0x1b gives 1 and 11, written as \x1b.
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += ch;
    }
  }
  return out;
}

void _log(const std::string& message) {
  try {
    const std::time_t now = std::time(nullptr);
    const auto local = platform::local_fields(now);
    // Stays at zeros when the local time cannot be had, so the line keeps its shape.
    char stamp[16] = "00:00:00";
    if (local) std::strftime(stamp, sizeof stamp, "%H:%M:%S", &*local);
    // Binary mode writes the "\r\n" below as it stands; text mode on Windows would add a second
    // carriage return.
    std::ofstream out(config::data_dir() / "netplay.log", std::ios::binary | std::ios::app);
    // The message goes in unescaped, so text from outside has to pass through log_safe first to
    // stay on one line.
    const std::string line = std::string(stamp) + " " + message + "\r\n";
    out.write(line.data(), static_cast<std::streamsize>(line.size()));
  } catch (const std::exception&) {  // an unwritable log never fails what it records
  }
}

}  // namespace lumetra::master
