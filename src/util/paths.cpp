/*
 * Both conversions go through char8_t strings, the type std::filesystem takes as UTF-8 whatever
 * the system's narrow code page is.
 */
#include "util/paths.hpp"

namespace lumetra::util {

std::filesystem::path u8path(std::string_view text) {
  return std::filesystem::path(
      std::u8string_view(reinterpret_cast<const char8_t*>(text.data()), text.size()));
}

std::string u8string(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

}  // namespace lumetra::util
