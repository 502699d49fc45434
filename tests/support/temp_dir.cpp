/*
 * Makes a folder with a unique name in the system's temporary directory, writes test files into it
 * and deletes the whole tree when the object goes. The constructor either leaves path_ naming a
 * folder it created itself or throws, and the other members count on that.
 */
#include "support/temp_dir.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "util/random.hpp"

namespace lumetra::testing {

TempDir::TempDir() {
#ifdef _WIN32
  // a name no other test holds: create_directory fails on one that exists
  for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
    auto candidate = std::filesystem::temp_directory_path() / ("lumetra-test-" + util::random_hex(6));
    if (std::filesystem::create_directory(candidate)) path_ = candidate;
  }
  if (path_.empty()) throw std::runtime_error("no temporary folder could be made");
#else
  std::string templ = (std::filesystem::temp_directory_path() / "lumetra-test-XXXXXX").string();
  // mkdtemp replaces the X's in templ itself, so afterwards the string holds the real name.
  if (!mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
  path_ = templ;
#endif
}

TempDir::~TempDir() {
  // With an error code remove_all reports a failure instead of throwing, which a destructor must
  // not do.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::filesystem::path TempDir::write(const std::string& relative, const std::string& content) const {
  auto full = path_ / relative;
  std::filesystem::create_directories(full.parent_path());
  // The stream is a temporary, closed at the end of this statement, so the file is complete before
  // its path is returned.
  std::ofstream(full, std::ios::binary) << content;
  return full;
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream buf;
  buf << in.rdbuf();
  return buf.str();
}

}  // namespace lumetra::testing
