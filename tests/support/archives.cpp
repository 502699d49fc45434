/*
 * Builds test archives and returns their bytes. The 7z route writes the files to a temporary
 * folder, runs an external packer over them and reads the result back, while the zip route hands
 * its entries to util::zip. Either one throws when the build fails.
 */
#include "support/archives.hpp"

#include <filesystem>
#include <set>
#include <stdexcept>

#include "platform/console.hpp"
#include "support/temp_dir.hpp"
#include "util/zip.hpp"

namespace lumetra::testing {

namespace fs = std::filesystem;

namespace {

std::string seven_zip_program() {
  // The folder counts before the name: /usr/bin/7za is taken ahead of /usr/local/bin/7zz.
  for (const char* folder : {"/usr/bin", "/usr/local/bin", "/bin"})
    for (const char* name : {"7zz", "7z", "7za"})
      if (fs::exists(fs::path(folder) / name)) return (fs::path(folder) / name).string();
  throw std::runtime_error("7-Zip is needed to build test archives (package 7zip or p7zip-full)");
}

}  // namespace

std::string make_7z(const ArchiveFiles& files) {
  TempDir work;
  const fs::path source = work.path() / "src";
  std::set<std::string> tops;
  for (const auto& [name, content] : files) {
    work.write("src/" + name, content);
    // Paths "a/x" and "a/y" both give <temp>/src/a, which the set keeps once; 7-Zip then stores
    // names from "a" down.
    tops.insert((source / fs::path(name).begin()->string()).string());
  }
  const fs::path archive = work.path() / "out.7z";
  std::vector<std::string> argv = {seven_zip_program(), "a", "-t7z", archive.string()};
  argv.insert(argv.end(), tops.begin(), tops.end());
  const auto run = platform::run_console(argv);
  if (run.exit_code != 0) throw std::runtime_error("7-Zip could not build the archive: " + run.output);
  return read_file(archive);
}

std::string make_zip(const ArchiveFiles& files) {
  std::vector<util::zip::Entry> entries;
  for (const auto& [name, content] : files) entries.push_back({name, {}, content});
  auto built = util::zip::build(entries);
  if (!built.ok) throw std::runtime_error("zip build failed: " + built.error);
  return built.bytes;
}

std::string fake_program(std::size_t size) {
#ifdef _WIN32
  std::string bytes = "MZ";
#else
  std::string bytes = "\x7f" "ELF";
#endif
  // A size below the signature's length cuts it short.
  bytes.resize(size, '\0');
  return bytes;
}

}  // namespace lumetra::testing
