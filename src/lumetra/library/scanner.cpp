#include "lumetra/library/scanner.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "lumetra/library/titles.hpp"
#include "lumetra/systems/systems.hpp"
#include "platform/files.hpp"
#include "util/paths.hpp"
#include "util/utf8_text.hpp"

namespace lumetra::library {
namespace {

// One folder as the walk found it: its ROM files in listing order, then its subfolders.
struct FolderNode {
  std::string path;
  std::vector<RomFile> files;
  std::vector<std::unique_ptr<FolderNode>> subfolders;
};

// Lists one folder: its ROM files, and a node for each subfolder (not yet listed).
void list_folder(FolderNode& node) {
  platform::FolderListing listing(node.path);
  if (!listing.is_open()) return;  // unreadable folders are skipped
  const auto& exts = ROM_EXTS();
  std::string_view name;
  platform::EntryKind kind;
  while (listing.next(name, kind)) {
    if (kind == platform::EntryKind::folder) {
      node.subfolders.push_back(std::make_unique<FolderNode>());
      node.subfolders.back()->path = join_path(node.path, std::string(name));
      continue;
    }
    if (kind != platform::EntryKind::file && kind != platform::EntryKind::link) continue;
    std::string ext = util::lower_ascii(extension_of(name));
    if (ext.empty() || !exts.count(ext)) continue;
    // links count when they lead to a regular file; links to folders are never followed
    const auto size = listing.regular_file_size(name);
    if (!size) continue;
    node.files.push_back(RomFile{std::string(name), std::move(ext), *size});
    rom_files_found().fetch_add(1, std::memory_order_relaxed);
  }
}

// Folders waiting to be listed, shared by the walk's threads: the walk is mostly waiting on
// the file system, and a few folders listed at once finish well before one after another.
class WalkQueue {
 public:
  void add(FolderNode* node) {
    std::lock_guard lock(mutex_);
    todo_.push_back(node);
  }

  // The next folder to list, or nullptr once every folder is listed (or the walk failed).
  FolderNode* take() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return !todo_.empty() || busy_ == 0 || failure_; });
    if (todo_.empty() || failure_) return nullptr;
    FolderNode* node = todo_.back();  // deepest first: the tree stays small while it grows
    todo_.pop_back();
    ++busy_;
    return node;
  }

  // A folder is listed: its subfolders join the queue.
  void listed(FolderNode& node) {
    std::lock_guard lock(mutex_);
    for (auto it = node.subfolders.rbegin(); it != node.subfolders.rend(); ++it)
      todo_.push_back(it->get());
    --busy_;
    changed_.notify_all();
  }

  void failed(std::exception_ptr failure) {
    std::lock_guard lock(mutex_);
    if (!failure_) failure_ = failure;
    --busy_;
    changed_.notify_all();
  }

  std::exception_ptr failure() {
    std::lock_guard lock(mutex_);
    return failure_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<FolderNode*> todo_;
  std::size_t busy_ = 0;
  std::exception_ptr failure_;
};

void list_all(WalkQueue& queue) {
  while (FolderNode* node = queue.take()) {
    try {
      list_folder(*node);
      queue.listed(*node);
    } catch (...) {
      queue.failed(std::current_exception());
    }
  }
}

// The groups in walk order: a folder's own files before its subfolders', a folder reached
// twice (through overlapping scanned folders) keeping one group where its first file was.
std::vector<FolderGroup> flatten(std::vector<std::unique_ptr<FolderNode>>& roots) {
  std::vector<FolderGroup> groups;
  std::unordered_map<std::string, std::size_t> group_of;  // folder -> index in groups
  std::vector<FolderNode*> stack;
  for (auto it = roots.rbegin(); it != roots.rend(); ++it) stack.push_back(it->get());
  while (!stack.empty()) {
    FolderNode* node = stack.back();
    stack.pop_back();
    if (!node->files.empty()) {
      auto [at, added] = group_of.emplace(node->path, groups.size());
      if (added) {
        groups.push_back({node->path, std::move(node->files)});
      } else {
        auto& files = groups[at->second].files;
        files.insert(files.end(), std::make_move_iterator(node->files.begin()),
                     std::make_move_iterator(node->files.end()));
      }
    }
    for (auto it = node->subfolders.rbegin(); it != node->subfolders.rend(); ++it)
      stack.push_back(it->get());
  }
  return groups;
}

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
  std::vector<std::unique_ptr<FolderNode>> roots;
  WalkQueue queue;
  for (const auto& folder : folders) {
    std::error_code ec;
    if (!std::filesystem::is_directory(util::u8path(folder), ec)) continue;
    roots.push_back(std::make_unique<FolderNode>());
    roots.back()->path = folder;
    queue.add(roots.back().get());
  }
  if (roots.empty()) return {};
  const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
  std::vector<std::thread> helpers;
  for (unsigned i = 1; i < threads; ++i) {
    try {
      helpers.emplace_back(list_all, std::ref(queue));
    } catch (const std::system_error&) {
      break;  // no thread to be had: fewer walk at once
    }
  }
  list_all(queue);
  for (auto& helper : helpers) helper.join();
  if (const auto failure = queue.failure()) std::rethrow_exception(failure);
  return flatten(roots);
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
