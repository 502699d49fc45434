/*
 * Decides whether a request is acceptable and which handler answers it. check_request_head works
 * on the raw head text alone and settles what it declares about the body. dispatch takes a Request
 * whose method, path and headers are already filled in, applies the host and origin rules, looks
 * up the handler, parses the body of a POST and calls the handler through run, which turns
 * exceptions into a 500. Nothing is kept between calls. Several helpers return or compare views
 * into the caller's text, so that text must stay alive while they are in use.
 */
#include "lumetra/server/request_rules.hpp"

#include <strings.h>

#include <cstdio>
#include <nlohmann/json.hpp>

#include "lumetra/server/file_routes.hpp"
#include "util/json_text.hpp"
#include "util/json_access.hpp"

namespace lumetra::server {

namespace {

// Gives 0 to 15, or -1 for a character that is not a hex digit; 'b' gives 'b' - 'a' + 10 = 11.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes in a single pass, so "a%2Fb+c" becomes "a/b c" and "%2541" becomes "%41", not "A". A "%"
// without two hex digits after it stays as it is, as in "100%".
std::string unquote_plus(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

// Parameters after the semicolon are ignored, so "Application/JSON; charset=utf-8" counts as JSON.
// Without a semicolon find gives npos and substr keeps the whole text.
bool is_json_type(std::string_view content_type) {
  const auto semicolon = content_type.find(';');
  std::string_view media = content_type.substr(0, semicolon);
  while (!media.empty() && media.back() == ' ') media.remove_suffix(1);
  constexpr std::string_view json = "application/json";
  return media.size() == json.size() && strncasecmp(media.data(), json.data(), json.size()) == 0;
}

const char* kErrorPage =
    "<!DOCTYPE html>\n<html><head><title>Error</title></head><body>"
    "<h1>500 Internal Server Error</h1><p>The server could not complete the request.</p>"
    "</body></html>\n";

// Exceptions from a handler end here: the details go to stderr with the method and path, while the
// client gets only the fixed page, so fault texts stay out of the answer.
Response run(const Handler& handler, const Request& request) {
  try {
    return handler(request);
  } catch (const std::exception& fault) {
    std::fprintf(stderr, "error in %s %s: %s\n", request.method.c_str(), request.path.c_str(),
                 fault.what());
  } catch (...) {
    std::fprintf(stderr, "error in %s %s: unknown fault\n", request.method.c_str(),
                 request.path.c_str());
  }
  return text_response(500, "text/html; charset=utf-8", kErrorPage);
}

// Compares ASCII text without regard to case. The sizes are checked first because views need not
// end in a NUL and strncasecmp must not read past either of them.
bool same_text(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// The names this server answers to: 127.0.0.1 or localhost with its port (bare on port 80).
bool own_authority(std::string_view authority, int port) {
  const std::string suffix = ":" + std::to_string(port);
  for (std::string_view name : {"127.0.0.1", "localhost"}) {
    // On port 8080 "LOCALHOST:8080" matches, but a bare "localhost" does not, since the port may
    // be left out only when it is 80.
    if (same_text(authority, std::string(name) + suffix)) return true;
    if (port == 80 && same_text(authority, name)) return true;
  }
  return false;
}

bool own_origin(std::string_view origin, int port) {
  constexpr std::string_view scheme = "http://";
  if (origin.size() <= scheme.size() || !same_text(origin.substr(0, scheme.size()), scheme))
    return false;
  return own_authority(origin.substr(scheme.size()), port);
}

// DNS rebinding (a foreign Host) and pages of other sites posting to the API are refused.
std::optional<Response> refuse_foreign(const Request& request, int port) {
  const std::string host = request.header("Host");
  // The Host rule covers all methods, and a request without a Host header passes it; the Origin
  // and Sec-Fetch-Site rules below apply to POST alone.
  if (!host.empty() && !own_authority(host, port)) return refusal(403, "forbidden host");
  if (request.method != "POST") return std::nullopt;
  const std::string origin = request.header("Origin");
  if (!origin.empty() && !own_origin(origin, port))
    return refusal(403, "cross-site request refused");
  // This also catches a POST that carries no Origin header but is marked as cross-site.
  if (same_text(request.header("Sec-Fetch-Site"), "cross-site"))
    return refusal(403, "cross-site request refused");
  return std::nullopt;
}

std::string_view trim_space(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  // A carriage return is trimmed only at the end, where a line ending could leave one.
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
    text.remove_suffix(1);
  return text;
}

bool all_digits(std::string_view text) {
  // Empty text is not a number, which makes an empty Content-Length malformed instead of zero.
  if (text.empty()) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

// Tries each start position, ignoring case. The size test comes first so that the loop works only
// with a part that can fit.
bool contains_text(std::string_view text, std::string_view part) {
  if (part.size() > text.size()) return false;
  for (std::size_t i = 0; i + part.size() <= text.size(); ++i)
    if (same_text(text.substr(i, part.size()), part)) return true;
  return false;
}

// Only status and error are set; content_length stays empty and chunked stays false, whatever was
// read before the refusal.
HeadCheck refused_head(int status, std::string error) {
  HeadCheck check;
  check.status = status;
  check.error = std::move(error);
  return check;
}

}  // namespace

// Walks the head line by line, accepting line ends with or without a carriage return, and stops at
// the first blank line. The checks on a single header refuse at once; the ones that need the whole
// head come after the loop.
HeadCheck check_request_head(std::string_view head, std::size_t max_headers) {
  HeadCheck check;
  std::string_view length_text;  // the digits of the first Content-Length
  bool has_length = false, has_encoding = false;
  std::size_t count = 0;
  bool first_line = true;
  while (!head.empty()) {
    const auto end = head.find('\n');
    std::string_view line = head.substr(0, end);
    head = end == std::string_view::npos ? std::string_view{} : head.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (first_line) {
      first_line = false;
      continue;
    }
    if (line.empty()) break;
    // The request line is not counted, so with a limit of 100 the 101st header line is refused.
    if (++count > max_headers) return refused_head(431, "too many header lines");
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;  // the HTTP library refuses these
    const std::string_view name = line.substr(0, colon);
    const std::string_view value = trim_space(line.substr(colon + 1));
    if (same_text(name, "Transfer-Encoding")) {
      has_encoding = true;
      if (contains_text(value, "chunked")) check.chunked = true;
      continue;
    }
    if (!same_text(name, "Content-Length")) continue;
    // "5", or a list of equal numbers such as "5, 5"
    std::string_view rest = value;
    // The body runs at least once, so an empty value still reaches the digit check. For "5, 5" the
    // first round stores "5" and the second compares the other "5" with it.
    do {
      const auto comma = rest.find(',');
      const std::string_view item = trim_space(rest.substr(0, comma));
      rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
      if (!all_digits(item)) return refused_head(400, "malformed Content-Length");
      // Leading zeros are dropped so that "005" and "5" agree; one digit is kept, so "000" becomes
      // "0".
      std::string_view digits = item;
      while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
      if (has_length && digits != length_text)
        return refused_head(400, "conflicting Content-Length");
      has_length = true;
      length_text = digits;
    } while (!rest.empty());
  }
  // Checked after the loop so that the order of the two headers makes no difference.
  if (has_length && has_encoding)
    return refused_head(400, "Content-Length with Transfer-Encoding");
  if (has_length) {
    // At most 18 digits fit easily in 64 bits, so the sum below cannot overflow. Longer numbers
    // are refused without being computed.
    if (length_text.size() > 18) return refused_head(413, "request body too large");
    std::uint64_t length = 0;
    for (char c : length_text) length = length * 10 + static_cast<std::uint64_t>(c - '0');
    check.content_length = length;
  }
  return check;
}

bool has_control_characters(std::string_view text) {
  for (char c : text) {
    // Where char is signed, the bytes of non-ASCII UTF-8 text are negative and would pass as below
    // 0x20 without this cast.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) return true;
  }
  return false;
}

// Pairs are split before decoding, so "%26" and "%3D" end up inside a key or value and do not
// separate. "a=1&b=&c&a=2" gives only a = "2"; a later "a=" is skipped and does not clear an
// earlier value.
std::map<std::string, std::string> parse_query(std::string_view query) {
  std::map<std::string, std::string> result;
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    const auto eq = pair.find('=');
    if (eq == std::string_view::npos || eq + 1 == pair.size()) continue;
    result[unquote_plus(pair.substr(0, eq))] = unquote_plus(pair.substr(eq + 1));
  }
  return result;
}

std::optional<Json> parse_body(std::string_view content_type, std::string_view body) {
  // A body of another content type is not looked at, so it cannot be reported as malformed.
  if (body.empty() || !is_json_type(content_type)) return Json::object();
  auto parsed = util::parse(body);
  if (!parsed) return std::nullopt;
  if (!util::truthy(*parsed)) return Json::object();
  return parsed;
}

Response dispatch(const Routes& routes, Request& request, std::string_view content_type,
                  std::string_view raw_body, int port) {
  // Comes first, so a refused request reaches neither a handler nor the file fallback and its body
  // is not parsed.
  if (auto refused = refuse_foreign(request, port)) return *refused;
  if (request.method == "POST") {
    const Handler* handler = routes.find("POST", request.path);
    // The handler is looked up before the body is parsed, so a POST to an unknown path gets 405
    // even when its JSON is broken.
    if (!handler) return refusal(405, "method not allowed");
    auto body = parse_body(content_type, raw_body);
    // parse_body reports just that it failed; the raw text is examined again for its depth to
    // choose the message.
    if (!body)
      return refusal(400, util::within_depth(raw_body) ? "malformed JSON body"
                                                      : "JSON body nested too deeply");
    request.body = std::move(*body);
    return run(*handler, request);
  }
  if (request.method != "GET") return refusal(405, "method not allowed");
  request.body = Json::object();
  if (const Handler* handler = routes.find("GET", request.path)) return run(*handler, request);
  // The file fallback goes through run as well, so an exception while a file is being found also
  // becomes a 500.
  return run([](const Request& r) { return file_route(r); }, request);
}

}  // namespace lumetra::server
