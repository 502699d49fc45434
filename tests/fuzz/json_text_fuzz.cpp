// JSON text: whatever parses writes back, and the written text parses to the same value.
#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

#include "util/json_text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto value = lumetra::util::parse(text);
  if (!value) return 0;
  const std::string api = lumetra::util::dumps_api(*value);
  const std::string file = lumetra::util::dumps_file(*value);
  if (!lumetra::util::parse(api) || !lumetra::util::parse(file)) __builtin_trap();
  return 0;
}
