/*
 * Resolves a bare program name to an executable regular file by walking PATH, after the current
 * folder if the caller asks for that.
 */
#include "platform/exe_search.hpp"

#include <unistd.h>

#include <cstdlib>
#include <string_view>

namespace lumetra::platform {

namespace fs = std::filesystem;

bool file_exists(const fs::path& path) {
  std::error_code ec;
  return !path.empty() && fs::is_regular_file(path, ec);
}

namespace {

bool runnable(const fs::path& path) {
  return file_exists(path) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

std::optional<fs::path> find_on_path(const std::string& name, bool cwd_first) {
  // A name with a slash is already a path, so it is not searched for.
  if (name.empty() || name.find('/') != std::string::npos) return std::nullopt;
  if (cwd_first) {
    std::error_code ec;
    auto here = fs::current_path(ec) / name;
    if (!ec && runnable(here)) return here;
  }
  const char* path = std::getenv("PATH");
  std::string_view dirs = path ? path : "";
  while (!dirs.empty()) {
    const auto colon = dirs.find(':');
    const auto dir = dirs.substr(0, colon);
    // "/usr/bin:/bin" yields "/usr/bin" and leaves "/bin"; that last entry has no colon, so dirs
    // becomes empty and the loop ends.
    dirs = colon == std::string_view::npos ? std::string_view{} : dirs.substr(colon + 1);
    if (dir.empty()) continue;  // an empty entry would mean the current folder
    auto candidate = fs::path(std::string(dir)) / name;
    if (runnable(candidate)) return candidate;
  }
  return std::nullopt;
}

}  // namespace lumetra::platform
