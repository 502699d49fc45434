/*
 * Converts UTC seconds to HTTP date text and back through one shared format, in which GMT is
 * literal text, so no other zone name parses.
 */
#include "lumetra/server/http_date.hpp"

#include <ctime>
#include <iomanip>
#include <locale>
#include <sstream>

#include "platform/clock.hpp"

namespace lumetra::server {

namespace {
constexpr const char* kFormat = "%a, %d %b %Y %H:%M:%S GMT";
}

std::string format_http_date(std::time_t seconds) {
  const auto parts = platform::utc_fields(seconds);
  if (!parts) return {};
  char text[64];
  std::size_t n = std::strftime(text, sizeof text, kFormat, &*parts);
  return std::string(text, n);
}

std::optional<std::time_t> parse_http_date(std::string_view text) {
  std::istringstream in{std::string(text)};
  // Day and month names are read in English whatever the global locale.
  in.imbue(std::locale::classic());
  std::tm parts{};
  in >> std::get_time(&parts, kFormat);
  // get_time stops once the format is satisfied, so the peek refuses text left after GMT.
  if (in.fail() || in.peek() != std::char_traits<char>::eof()) return std::nullopt;
  return platform::from_utc_fields(parts);
}

}  // namespace lumetra::server
