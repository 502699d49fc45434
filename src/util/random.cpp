#include "util/random.hpp"

#include <algorithm>
#include <climits>
#include <stdexcept>

#include <openssl/rand.h>

namespace lumetra::util {

std::string secure_random_bytes(std::size_t count) {
  std::string bytes(count, '\0');
  std::size_t done = 0;
  while (done < count) {
    const std::size_t chunk = std::min<std::size_t>(count - done, INT_MAX);
    if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data() + done),
                   static_cast<int>(chunk)) != 1)
      throw std::runtime_error("secure random source failed");
    done += chunk;
  }
  return bytes;
}

std::string random_hex(std::size_t count) {
  static constexpr char kHex[] = "0123456789abcdef";
  const std::string bytes = secure_random_bytes(count);
  std::string out;
  out.reserve(count * 2);
  for (const unsigned char b : bytes) {
    out += kHex[b >> 4];
    out += kHex[b & 0x0F];
  }
  return out;
}

}  // namespace lumetra::util
