#pragma once
// How a raw HTTP request becomes what a route sees, independent of the HTTP library.
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "lumetra/server/routes.hpp"

namespace lumetra::server {

// Largest request body accepted (64 MiB); larger ones get 413.
inline constexpr std::size_t kMaxBody = 67108864;

// Query text (without "?") into a map: percent-decoded UTF-8, "+" as a space, the last of a
// repeated key wins; keys without a value or with an empty one are left out, as absent.
std::map<std::string, std::string> parse_query(std::string_view query);

// The JSON body a route sees: an empty object unless the content type is application/json and
// the body holds a JSON value that is not false-like ({}, [], null, false, 0, ""). nullopt when
// the body is application/json but not valid JSON.
std::optional<Json> parse_body(std::string_view content_type, std::string_view body);

// Runs the request through the server's rules and the route table: refusals of foreign hosts
// and cross-site posts (403), 405, 400 for a malformed JSON body, the route or the file
// fallback, and 500 with a generic page when anything throws. port is the port listened on.
Response dispatch(const Routes& routes, Request& request, std::string_view content_type,
                  std::string_view raw_body, int port);

}  // namespace lumetra::server
