#include "lumetra/server/http_date.hpp"

#include <time.h>

namespace lumetra::server {

namespace {
constexpr const char* kFormat = "%a, %d %b %Y %H:%M:%S GMT";
}

std::string format_http_date(std::time_t seconds) {
  std::tm parts{};
  gmtime_r(&seconds, &parts);
  char text[64];
  std::size_t n = std::strftime(text, sizeof text, kFormat, &parts);
  return std::string(text, n);
}

std::optional<std::time_t> parse_http_date(std::string_view text) {
  std::string copy(text);
  std::tm parts{};
  const char* end = strptime(copy.c_str(), kFormat, &parts);
  if (!end || *end != '\0') return std::nullopt;
  return timegm(&parts);
}

}  // namespace lumetra::server
