/*
 * Reads whole files in binary mode, so line endings stay untouched, and environment variables with
 * a fallback.
 */
#include "util/fs.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace lumetra::util {

std::optional<std::string> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream buf;
  buf << in.rdbuf();
  // An empty file passes: it sets the fail bit on buf, not on in.
  if (in.bad()) return std::nullopt;
  return buf.str();
}

std::string env_or(const char* name, const std::string& fallback) {
  const char* value = std::getenv(name);
  return value && *value ? std::string(value) : fallback;
}

}  // namespace lumetra::util
