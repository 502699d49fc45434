#include "app/resources.hpp"

namespace lumetra::app {

namespace fs = std::filesystem;

fs::path executable_dir() {
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::current_path(ec) : self.parent_path();
}

fs::path web_folder(const fs::path& executable_dir) {
  std::error_code ec;
  const fs::path source_web = fs::path(LUMETRA_SOURCE_DIR) / "web";
  // a packaged build keeps its web files beside the executable
  if (fs::is_directory(executable_dir / "web", ec) && !fs::exists(executable_dir / "CMakeCache.txt", ec))
    return executable_dir / "web";
  // a build tree has CMake's cache beside the executable
  if (fs::exists(executable_dir / "CMakeCache.txt", ec)) return source_web;
  const fs::path installed = executable_dir.parent_path() / "share" / "lumetra" / "web";
  if (fs::is_directory(installed, ec) || !fs::is_directory(source_web, ec)) return installed;
  return source_web;
}

}  // namespace lumetra::app

namespace lumetra::app {

std::string executable_name() {
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  return ec ? std::string("lumetra-desktop") : self.filename().string();
}

}  // namespace lumetra::app
