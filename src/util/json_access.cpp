#include "util/json_access.hpp"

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

const Json& member(const Json& value, std::string_view key) {
  if (!value.is_object()) return null_value();
  const auto it = value.find(key);
  return it == value.end() ? null_value() : *it;
}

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

}  // namespace lumetra::util
