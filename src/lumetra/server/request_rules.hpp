#pragma once
// How a raw HTTP request becomes what a route sees, independent of the HTTP library.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "lumetra/server/routes.hpp"

namespace lumetra::server {

// What the head of a request (request line and header lines) says about its body, and
// whether it is acceptable.
struct HeadCheck {
  int status = 0;  // 0 when acceptable; otherwise the refusal: 400, 413 or 431
  std::string error;
  std::optional<std::uint64_t> content_length;  // the declared length, when one is given
  bool chunked = false;                          // Transfer-Encoding names chunked
};
// Checks a request head: at most max_headers header lines, and a Content-Length that is one
// number of digits (several headers or list items only when they agree) and does not come
// with a Transfer-Encoding.
HeadCheck check_request_head(std::string_view head, std::size_t max_headers);

// Query text (without "?") into a map: percent-decoded UTF-8, "+" as a space, the last of a
// repeated key wins; keys without a value or with an empty one are left out, as absent.
std::map<std::string, std::string> parse_query(std::string_view query);

// The JSON body a route sees: an empty object unless the content type is application/json and
// the body holds a JSON value that is not false-like ({}, [], null, false, 0, ""). nullopt when
// the body is application/json but not valid JSON.
std::optional<Json> parse_body(std::string_view content_type, std::string_view body);

// Whether text holds a NUL or another control character (C0 or DEL): such text is never
// taken as a path.
bool has_control_characters(std::string_view text);

// Runs the request through the server's rules and the route table: refusals of foreign hosts
// and cross-site posts (403), 405, 400 for a malformed or too deeply nested JSON body, the route or the file
// fallback, and 500 with a generic page when anything throws. port is the port listened on.
Response dispatch(const Routes& routes, Request& request, std::string_view content_type,
                  std::string_view raw_body, int port);

}  // namespace lumetra::server
