#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace lumetra::util {
// Lower-case hexadecimal SHA-1 / SHA-256 of the bytes.
std::string sha1_hex(std::string_view bytes);
std::string sha256_hex(std::string_view bytes);
// The first digits (at most 40) of sha1_hex, without making the rest: ids hash every file
// name of a scan.
std::string sha1_hex_prefix(std::string_view bytes, std::size_t digits);
}  // namespace lumetra::util
