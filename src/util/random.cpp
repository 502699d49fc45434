/*
 * Wraps the secure byte source, and derives hexadecimal text from it.
 */
#include "util/random.hpp"

#include <stdexcept>

#include "util/crypto.hpp"

namespace lumetra::util {

std::string secure_random_bytes(std::size_t count) {
  std::string bytes(count, '\0');
  // Throwing keeps the zero-filled buffer from being returned as if it were random.
  if (!crypto::random_bytes(reinterpret_cast<unsigned char*>(bytes.data()), count))
    throw std::runtime_error("secure random source failed");
  return bytes;
}

std::string random_hex(std::size_t count) {
  static constexpr char kHex[] = "0123456789abcdef";
  const std::string bytes = secure_random_bytes(count);
  std::string out;
  out.reserve(count * 2);
  // Unsigned, so b >> 4 stays within 0 to 15.
  for (const unsigned char b : bytes) {
    out += kHex[b >> 4];
    out += kHex[b & 0x0F];
  }
  return out;
}

}  // namespace lumetra::util
