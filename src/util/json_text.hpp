#pragma once
// JSON text exactly as Python's json module writes it with ensure_ascii on:
// files with a 2-space indent, API answers compact with ", " and ": ".
#include <optional>
#include <string>
#include <string_view>

#include "util/json.hpp"

namespace lumetra::util {

// Text for files: 2-space indent, ": " after keys, no trailing newline.
std::string dumps_file(const Json& value);
// Text for API answers: one line, ", " between items and ": " after keys.
std::string dumps_api(const Json& value);
// Appends one string as a JSON string literal (quotes included), non-ASCII as \u escapes.
void append_quoted(std::string& out, std::string_view text);
// Parses text; nullopt when it is not valid JSON.
std::optional<Json> parse(std::string_view text);
// Reads and parses a file; nullopt when it is missing, unreadable or not JSON.
std::optional<Json> parse_file(const std::string& path);

}  // namespace lumetra::util
