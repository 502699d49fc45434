// Base64 and data URLs: decoding anything is safe, and encoded bytes decode back.
#include <cstdint>
#include <string_view>

#include "util/base64.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  lumetra::util::base64_decode(bytes);
  const auto comma = bytes.find(',');
  if (comma != std::string_view::npos) lumetra::util::base64_decode(bytes.substr(comma + 1));
  const auto back = lumetra::util::base64_decode(lumetra::util::base64_encode(bytes));
  if (!back || *back != bytes) __builtin_trap();
  return 0;
}
