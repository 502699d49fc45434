/*
 * Turns loosely typed reply fields into plain values, with 0 or an empty text for a wrong type;
 * also loads the configuration.
 */
#include "lumetra/achievements/values.hpp"

#include <cmath>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "lumetra/config/config.hpp"

namespace lumetra::achievements {

Json config_now() { return config::load(); }

std::string text_of(const Json& value) { return value.is_string() ? value.get<std::string>() : ""; }

Json count_of(const Json& value) {
  if (value.is_number()) return value;
  if (value.is_string()) {
    const auto& text = value.get_ref<const std::string&>();
    // Eighteen characters cannot overflow a long long, so strtoll needs no range check.
    if (text.empty() || text.size() > 18) return 0;
    char* end = nullptr;
    const long long n = std::strtoll(text.c_str(), &end, 10);
    // Trailing text fails here: "12" gives 12, "12a" gives 0.
    if (end && *end == '\0') return n;
  }
  return 0;
}

double number_of(const Json& value) {
  const Json n = count_of(value);
  const double d = n.get<double>();
  return std::isfinite(d) ? d : 0.0;
}

std::string id_text(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_number_integer()) return value.dump();
  if (value.is_number_float()) {
    const double d = value.get<double>();
    // 5.0 becomes "5", while 5.5 gives ""; below 1e15 the cast is exact.
    if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 1e15)
      return std::to_string(static_cast<long long>(d));
  }
  return "";
}

}  // namespace lumetra::achievements
