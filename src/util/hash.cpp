/*
 * Writes the digests from the crypto interface as hexadecimal text, high half of each byte first.
 */
#include "util/hash.hpp"

#include <algorithm>

#include "util/crypto.hpp"

namespace lumetra::util {
namespace {

template <std::size_t N>
std::string to_hex(const std::array<unsigned char, N>& out, std::size_t digits) {
  // The clamp keeps out[i] in range: 20 bytes give at most 40 digits.
  digits = std::min(digits, N * 2);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(digits);
  for (std::size_t i = 0; hex.size() < digits; ++i) {
    hex += kHex[out[i] >> 4];
    // An odd count stops after a high half: five digits of AB CD EF give "abcde".
    if (hex.size() < digits) hex += kHex[out[i] & 0xF];
  }
  return hex;
}

}  // namespace

std::string sha1_hex(std::string_view bytes) { return to_hex(crypto::sha1(bytes), 40); }
std::string sha256_hex(std::string_view bytes) { return to_hex(crypto::sha256(bytes), 64); }
std::string sha1_hex_prefix(std::string_view bytes, std::size_t digits) {
  return to_hex(crypto::sha1(bytes), digits);
}

}  // namespace lumetra::util
