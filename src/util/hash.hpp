#pragma once
#include <string>
#include <string_view>

namespace lumetra::util {
// Lower-case hexadecimal SHA-1 / SHA-256 of the bytes.
std::string sha1_hex(std::string_view bytes);
std::string sha256_hex(std::string_view bytes);
}  // namespace lumetra::util
