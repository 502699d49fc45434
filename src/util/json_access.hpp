#pragma once
// Reading fields of JSON records that come from files, requests and outside services, where
// any field may be missing or of another type.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/json.hpp"

namespace lumetra::util {

// Truth as the interface means it: null, false, 0, "", [] and {} are false, all else true.
bool truthy(const Json& value);
// The member of an object; null when value is not an object or has no such member.
const Json& member(const Json& value, std::string_view key);
// The member's truth; fallback when the member is absent.
bool truthy_member(const Json& value, std::string_view key, bool fallback = false);
// True only when the member is the boolean true.
bool is_true(const Json& value, std::string_view key);
// The member when it is a text; fallback otherwise.
std::string text_member(const Json& value, std::string_view key, std::string_view fallback = "");
// A number as a whole number (a fraction cut off toward zero); nullopt for anything else and
// for numbers no 64-bit integer holds (1e300, NaN), whose conversion would be undefined.
std::optional<std::int64_t> whole_number(const Json& value);

}  // namespace lumetra::util
