// ZIP member names: a kept name never climbs out of the target folder.
#include <cstdint>
#include <string>
#include <string_view>

#include "util/zip.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view name(reinterpret_cast<const char*>(data), size);
  const std::string safe = lumetra::util::zip::safe_member_path(name);
  if (safe.empty()) return 0;
  if (safe.front() == '/' || safe.find('\0') != std::string::npos || safe == ".." ||
      safe.starts_with("../") || safe.find("/../") != std::string::npos || safe.ends_with("/.."))
    __builtin_trap();
  return 0;
}
