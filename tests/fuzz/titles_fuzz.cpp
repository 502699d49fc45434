// Title cleaning and names from paths: any file name gives a title without a crash.
#include <cstdint>
#include <string_view>

#include "lumetra/library/titles.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view name(reinterpret_cast<const char*>(data), size);
  lumetra::library::clean_title(name);
  lumetra::library::program_name_from_path(name);
  if (lumetra::library::strip_extension(name).size() > name.size()) __builtin_trap();
  lumetra::library::extension_of(name);
  return 0;
}
