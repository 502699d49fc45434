/*
 * Picks the web folder by precedence, reading the environment on each call so that it wins even
 * over a folder set earlier; a mutex guards the path shared by getter and setter.
 */
#include "lumetra/server/web_dir.hpp"

#include <mutex>

#include "util/fs.hpp"

namespace lumetra::server {

namespace {
std::mutex guard;
std::filesystem::path chosen;
}  // namespace

std::filesystem::path web_dir() {
  if (auto from_env = util::env_or("LUMETRA_WEB_DIR", ""); !from_env.empty()) return from_env;
  std::lock_guard lock(guard);
  // An empty path means not set, so passing one to set_web_dir restores the default.
  if (!chosen.empty()) return chosen;
  return std::filesystem::path(LUMETRA_SOURCE_DIR) / "web";
}

void set_web_dir(std::filesystem::path folder) {
  std::lock_guard lock(guard);
  chosen = std::move(folder);
}

}  // namespace lumetra::server
