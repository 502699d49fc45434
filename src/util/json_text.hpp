#pragma once
// JSON text exactly as Python's json module writes it with ensure_ascii on:
// files with a 2-space indent, API answers compact with ", " and ": ".
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "util/json.hpp"

namespace lumetra::util {

// Deepest nesting of arrays and objects that JSON text may have to be read: far more than any
// real document, far less than a stack or the indented file text could bear.
inline constexpr std::size_t kMaxJsonDepth = 512;
// Values deeper than this are refused by the writers (they throw std::length_error); values
// read from text are at most kMaxJsonDepth deep, and answers wrap them in a few levels more.
inline constexpr std::size_t kMaxWriteDepth = 2 * kMaxJsonDepth;

// Text for files: 2-space indent, ": " after keys, no trailing newline.
std::string dumps_file(const Json& value);
// The same text handed to put in pieces of about 256 KiB, so a large document is written out
// without ever being held whole.
void dump_file_pieces(const Json& value, const std::function<void(std::string_view)>& put);
// Text for API answers: one line, ", " between items and ": " after keys.
std::string dumps_api(const Json& value);
// Appends the dumps_api text of value to out, for answers written piece by piece.
void append_api(std::string& out, const Json& value);
// Appends one string as a JSON string literal (quotes included), non-ASCII as \u escapes.
void append_quoted(std::string& out, std::string_view text);
// Whether text nests arrays and objects at most max_depth deep (a scan of the raw text that
// skips strings; it does not check that the text is valid JSON).
bool within_depth(std::string_view text, std::size_t max_depth = kMaxJsonDepth);
// Parses text; nullopt when it is not valid JSON or nests deeper than kMaxJsonDepth.
std::optional<Json> parse(std::string_view text);
// Reads and parses a file; nullopt when it is missing, unreadable or not JSON.
std::optional<Json> parse_file(const std::string& path);

}  // namespace lumetra::util
