#pragma once
// HTTP dates ("Tue, 15 Nov 1994 08:12:31 GMT") as used by Last-Modified and If-Modified-Since.
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace lumetra::server {

std::string format_http_date(std::time_t seconds);
// nullopt when the text is not an IMF-fixdate.
std::optional<std::time_t> parse_http_date(std::string_view text);

}  // namespace lumetra::server
