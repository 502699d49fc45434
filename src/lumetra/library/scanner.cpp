#include "lumetra/library/scanner.hpp"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <unordered_map>

#include "lumetra/library/titles.hpp"
#include "lumetra/systems/systems.hpp"
#include "platform/files.hpp"
#include "util/utf8_text.hpp"

namespace lumetra::library {
namespace {

class Walker {
 public:
  std::vector<FolderGroup> groups;

  void walk(const std::string& root) {
    std::error_code ec;
    if (!std::filesystem::is_directory(root, ec)) return;
    visit(root);
  }

 private:
  std::unordered_map<std::string, std::size_t> group_of_;  // folder -> index in groups

  // The group of a folder, made when its first file is found (a folder reached twice, through
  // overlapping scanned folders, keeps one group).
  std::size_t group_index(const std::string& folder) {
    auto [it, added] = group_of_.emplace(folder, groups.size());
    if (added) groups.push_back({folder, {}});
    return it->second;
  }

  // One folder: its ROM files first, then each subfolder in listing order.
  void visit(const std::string& folder) {
    platform::FolderListing listing(folder);
    if (!listing.is_open()) return;  // unreadable folders are skipped
    std::vector<std::string> subfolders;
    const auto& exts = ROM_EXTS();
    std::size_t group = SIZE_MAX;  // looked up once per folder
    std::string_view name;
    platform::EntryKind kind;
    while (listing.next(name, kind)) {
      if (kind == platform::EntryKind::folder) {
        subfolders.emplace_back(name);
        continue;
      }
      if (kind != platform::EntryKind::file && kind != platform::EntryKind::link) continue;
      std::string ext = util::lower_ascii(extension_of(name));
      if (ext.empty() || !exts.count(ext)) continue;
      // links count when they lead to a regular file; links to folders are never followed
      const auto size = listing.regular_file_size(name);
      if (!size) continue;
      if (group == SIZE_MAX) group = group_index(folder);
      groups[group].files.push_back(RomFile{std::string(name), std::move(ext), *size});
      rom_files_found().fetch_add(1, std::memory_order_relaxed);
    }
    for (const auto& sub : subfolders) visit(join_path(folder, sub));
  }
};

bool has_ext(const FolderGroup& group, std::initializer_list<std::string_view> exts) {
  return std::any_of(group.files.begin(), group.files.end(), [&](const RomFile& f) {
    return std::find(exts.begin(), exts.end(), f.ext) != exts.end();
  });
}

void drop_exts(FolderGroup& group, std::initializer_list<std::string_view> exts) {
  auto& files = group.files;
  files.erase(std::remove_if(files.begin(), files.end(),
                             [&](const RomFile& f) {
                               return std::find(exts.begin(), exts.end(), f.ext) != exts.end();
                             }),
              files.end());
}

}  // namespace

const std::unordered_set<std::string>& ROM_EXTS() {
  static const std::unordered_set<std::string> exts = [] {
    std::unordered_set<std::string> all;
    for (const auto& system : systems::SYSTEMS())
      all.insert(system.extensions.begin(), system.extensions.end());
    return all;
  }();
  return exts;
}

std::string join_path(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  const char last = folder.back();
  return last == '/' ? folder + name : folder + "/" + name;
}

std::atomic<std::size_t>& rom_files_found() {
  static std::atomic<std::size_t> found{0};
  return found;
}

std::vector<FolderGroup> collect_rom_files(const std::vector<std::string>& folders) {
  Walker walker;
  for (const auto& folder : folders) walker.walk(folder);
  return std::move(walker.groups);
}

void suppress_disc_tracks(FolderGroup& group) {
  if (has_ext(group, {"m3u"})) {
    // a playlist stands for its discs and their tracks
    drop_exts(group, {"cue", "ccd", "gdi", "raw", "bin", "sub", "img"});
  } else if (has_ext(group, {"cue", "ccd", "gdi"})) {
    // a sheet stands for its track files
    drop_exts(group, {"raw", "bin", "sub", "img"});
  }
}

}  // namespace lumetra::library
