#pragma once
// Base64 with the standard alphabet, as data URLs and stored credentials use it.
#include <optional>
#include <string>
#include <string_view>

namespace lumetra::util {

// Standard alphabet with "=" padding, one line.
std::string base64_encode(std::string_view bytes);

// Lenient decoding, the same as Python's base64.b64decode without validation: characters
// outside the alphabet (white space, "-", "_", anything else) are skipped, decoding stops at
// the padding that completes a group, and a missing or short padding fails (nullopt).
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace lumetra::util
