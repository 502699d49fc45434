// Steam's app manifests and library list: reading keys and paths from any text is safe.
#include <cstdint>
#include <string_view>

#include "lumetra/steam/steam.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (std::string_view key : {"appid", "name", "installdir", "StateFlags"})
    lumetra::steam::_acf_value(text, key);
  lumetra::steam::_is_tool_name(text);
  for (const auto& path : lumetra::steam::_library_paths(text))
    if (path.empty() || path.size() > text.size()) __builtin_trap();
  return 0;
}
