#pragma once
// An exclusive lock on a file, held while the object lives and released when it goes: what
// the updater holds while it replaces an install, so that a start of that install waits.
#include <filesystem>
#include <cstdint>
#include <memory>

namespace lumetra::platform {

class FileLock {
 public:
  // Takes the lock on path (the file is created when missing) without waiting; null when
  // another process holds it or the file cannot be opened.
  static std::unique_ptr<FileLock> try_take(const std::filesystem::path& path);
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

 private:
  explicit FileLock(std::intptr_t handle) : handle_(handle) {}
  std::intptr_t handle_;
};

// True when another process holds the lock on path now (false when the file is missing).
bool file_lock_held(const std::filesystem::path& path);

}  // namespace lumetra::platform
