/*
 * Reads JSON values of uncertain shape, turning a missing or mistyped field into a null, a
 * fallback or nullopt instead of an exception. Most lookups go through member, which hands out
 * either the element itself or one shared null, so absent and null look alike there. truthy_member
 * does its own lookup because it has to tell the two apart.
 */
#include "util/json_access.hpp"

#include <limits>

#include <nlohmann/json.hpp>

namespace lumetra::util {

namespace {
const Json& null_value() {
  static const Json none;
  return none;
}
}  // namespace

bool truthy(const Json& v) {
  if (v.is_null()) return false;
  if (v.is_boolean()) return v.get<bool>();
  if (v.is_number()) return v.get<double>() != 0.0;
  if (v.is_string()) return !v.get_ref<const std::string&>().empty();
  return !v.empty();
}

// The reference points into value, so it must not outlive it.
const Json& member(const Json& value, std::string_view key) {
  if (!value.is_object()) return null_value();
  const auto it = value.find(key);
  return it == value.end() ? null_value() : *it;
}

// A member that is present but null gives false, even when fallback is true.
bool truthy_member(const Json& value, std::string_view key, bool fallback) {
  if (!value.is_object()) return fallback;
  const auto it = value.find(key);
  return it == value.end() ? fallback : truthy(*it);
}

bool is_true(const Json& value, std::string_view key) {
  const Json& m = member(value, key);
  return m.is_boolean() && m.get<bool>();
}

std::string text_member(const Json& value, std::string_view key, std::string_view fallback) {
  const Json& m = member(value, key);
  return m.is_string() ? m.get<std::string>() : std::string(fallback);
}

std::optional<std::int64_t> whole_number(const Json& value) {
  // an unsigned number also counts as an integer: it is looked at first
  if (value.is_number_unsigned()) {
    const auto n = value.get<std::uint64_t>();
    if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(n);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  if (!value.is_number_float()) return std::nullopt;
  // NaN fails both comparisons below, so the negated test refuses it too.
  const double d = value.get<double>();
  // -2^63 is exact as a double; 2^63 is the first value past the largest integer
  if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0)) return std::nullopt;
  return static_cast<std::int64_t>(d);
}

}  // namespace lumetra::util
