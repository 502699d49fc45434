#pragma once
// What every caller of the master server shares: the account token, the netplay nickname,
// the master's host name, the request header sets and the calls themselves. Each reads the
// configuration afresh.
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "util/http_client.hpp"
#include "util/json.hpp"

namespace lumetra::master {

// The master server's base address, no trailing slash: the configuration's `master_url` when
// it is an http(s) address, else LUMETRA_MASTER_URL.
std::string url();
// The signed-in account's bearer token, or "" when nobody is signed in.
std::string _token();
// The signed-in user's name, else "Lumetra Player"; at most 32 characters.
std::string _nick();
// The master's host name: the address without scheme, port and path.
std::string _master_host();
std::string _master_host(std::string_view base);
// Whether a URL points at the master server itself (same scheme, host and port), so that the
// account token never goes to a host that one of its lists names.
bool is_master_url(std::string_view url);

}  // namespace lumetra::master

// ---- requests to the master server
namespace lumetra::master {

// A failed call: transport, time-out, error status or an unparsable reply. what() is the
// one-line failure text shown to the user; status is the HTTP status (0 when none arrived).
class MasterError : public std::runtime_error {
 public:
  MasterError(const std::string& text, int status) : std::runtime_error(text), status(status) {}
  int status;
};

// A cloud request, ready to send: the cloud header set, the body when there is one.
struct PreparedRequest {
  std::string method;
  std::string url;
  std::optional<std::string> body;
  util::http::Headers headers;
};

// The lobby header set: Content-Type and the bearer token (also when empty).
util::http::Headers lobby_headers();
// The cloud header set: User-Agent, the bearer token, Content-Type only with a body.
util::http::Headers cloud_headers(bool with_body);

// A lobby request (8 s), without a body or with one; the reply as a JSON object. Throws
// MasterError.
Json _master(const std::string& method, const std::string& path);
Json _master(const std::string& method, const std::string& path, const Json& body);
// A prepared cloud request for path, method GET unless given.
PreparedRequest _req(const std::string& path, const std::optional<std::string>& body = std::nullopt,
                     const std::string& method = "GET");
// Sends a prepared request; timeout_s bounds each wait, total_s (when not 0) the whole call.
util::http::Result send(const PreparedRequest& request, double timeout_s, double total_s = 0);
// A cloud GET (15 s) whose reply is a JSON object. Throws MasterError.
Json _master_get_json(const std::string& path);
// A reply as a JSON object: an empty body is {}; an error status or a body that is not a
// JSON object throws MasterError.
Json parse_reply(const util::http::Result& result);

// Text from outside (a relay's line, a master server's message) made safe for one log line:
// control characters and backslashes become escapes such as \r, \n and \x1b.
std::string log_safe(std::string_view text);

// Appends "HH:MM:SS message" to netplay.log in the data directory; never fails.
void _log(const std::string& message);

}  // namespace lumetra::master
