/*
 * Holds one copy of the running system's package names and fills placeholders in such patterns.
 */
#include "lumetra/downloader/packages.hpp"

namespace lumetra::downloader {

const Packages& packages() {
  static const Packages names = platform::current_profile().packages;
  return names;
}

std::string fill(std::string_view pattern, std::string_view name, std::string_view value) {
  std::string out(pattern);
  const std::string key = "{" + std::string(name) + "}";
  // The search resumes behind the inserted value, so a value that itself contains the placeholder
  // cannot loop forever.
  for (auto at = out.find(key); at != std::string::npos; at = out.find(key, at + value.size()))
    out.replace(at, key.size(), value);
  return out;
}

}  // namespace lumetra::downloader
