/*
 * Swaps a whole program folder for the contents of a downloaded archive and checks that the result
 * is a real executable. The new program is unpacked and checked in a staging folder first, and the
 * old folder is touched only after that has succeeded.
 */
#include "lumetra/downloader/program_files.hpp"

#include <fstream>
#include <stdexcept>

#include "lumetra/downloader/fetch.hpp"
#include "lumetra/downloader/packages.hpp"
#include "util/zip.hpp"

namespace lumetra::downloader {

namespace fs = std::filesystem;

namespace {

void remove_quietly(const fs::path& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
}

}  // namespace

bool valid_program_file(const fs::path& path, const Packages& names) {
  if (path.empty()) return false;
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return false;
  // On an error the size is meaningless, so ec is checked along with it; a file of 499,999 bytes
  // is rejected.
  const auto size = fs::file_size(path, ec);
  if (ec || size < 500000) return false;
  std::ifstream in(path, std::ios::binary);
  char head[4] = {};
  if (!in.read(head, 4)) return false;
  if (names.exe_format == ExeFormat::PE) return head[0] == 'M' && head[1] == 'Z';
  return head[0] == 0x7f && head[1] == 'E' && head[2] == 'L' && head[3] == 'F';
}

// Compares whole path components after resolving links and "..", so "/a/bc" does not count as
// inside "/a/b".
bool is_inside(const fs::path& path, const fs::path& folder) {
  std::error_code ec;
  const fs::path inner = fs::weakly_canonical(path, ec);
  if (ec) return false;
  const fs::path outer = fs::weakly_canonical(folder, ec);
  if (ec) return false;
  auto a = inner.begin();
  for (auto b = outer.begin(); b != outer.end(); ++b, ++a) {
    if (b->empty()) continue;  // a trailing separator
    if (a == inner.end() || *a != *b) return false;
  }
  return true;
}

fs::path replace_program_folder(const fs::path& archive, const fs::path& folder,
                                const std::string& exe_name, const std::string& display) {
  // A sibling of the target, so the later rename stays within one parent folder. Leftovers of an
  // interrupted run are cleared first.
  const fs::path staging = folder.parent_path() / (folder.filename().string() + ".partial");
  remove_quietly(staging);
  fs::create_directories(staging);
  const auto unpacked = util::zip::extract(archive, staging);
  std::error_code ec;
  // Deleted whether or not unpacking worked; unpacked.ok is examined only afterwards.
  fs::remove(archive, ec);
  try {
    if (!unpacked.ok)
      throw std::runtime_error(archive.filename().string() + " could not be unpacked: " +
                               unpacked.error);
    const auto found = _find_exe(staging, exe_name);
    if (!found) throw std::runtime_error(display + " not found after extraction");
    if (!valid_program_file(*found))
      throw std::runtime_error("extracted " + display + " looks invalid (download may be corrupt)");
    // Taken before the rename, because found points into the staging folder, which is gone
    // afterwards.
    const fs::path relative = fs::relative(*found, staging);
    // A rename cannot replace a folder that still has contents.
    remove_quietly(folder);
    fs::rename(staging, folder);
    const fs::path exe = folder / relative;
    if (packages().mark_executable)
      fs::permissions(exe, fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                      fs::perm_options::add, ec);
    return exe;
  } catch (...) {
    remove_quietly(staging);
    throw;
  }
}

}  // namespace lumetra::downloader
