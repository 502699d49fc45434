// Steam's app manifests: reading a key from any text is safe.
#include <cstdint>
#include <string_view>

#include "lumetra/steam/steam.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (std::string_view key : {"appid", "name", "installdir", "StateFlags"})
    lumetra::steam::_acf_value(text, key);
  lumetra::steam::_is_tool_name(text);
  return 0;
}
