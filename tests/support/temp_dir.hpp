#pragma once
// A fresh folder for one test, removed again when the test ends.
#include <filesystem>
#include <string>

namespace lumetra::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // Writes a file below the folder (parents created) and returns its full path.
  std::filesystem::path write(const std::string& relative, const std::string& content) const;

 private:
  std::filesystem::path path_;
};

// Reads a whole file; empty when it is missing.
std::string read_file(const std::filesystem::path& path);

}  // namespace lumetra::testing
