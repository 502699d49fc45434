/*
 * Uses an exclusively opened file as a lock between processes. A FileLock owns the handle from
 * try_take until its destructor closes it, which frees the lock but leaves the file on disk;
 * file_lock_held probes by opening the file itself.
 */
#include "platform/file_lock.hpp"

#include "platform/windows/wide.hpp"

namespace lumetra::platform {

std::unique_ptr<FileLock> FileLock::try_take(const std::filesystem::path& path) {
  // no sharing: while the handle is open nobody else opens the file
  HANDLE h = ::CreateFileW(path.wstring().c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return nullptr;
  return std::unique_ptr<FileLock>(new FileLock(reinterpret_cast<std::intptr_t>(h)));
}

FileLock::~FileLock() { ::CloseHandle(reinterpret_cast<HANDLE>(handle_)); }

bool file_lock_held(const std::filesystem::path& path) {
  HANDLE h = ::CreateFileW(path.wstring().c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  // Only a sharing violation counts as held; a missing file or another error answers false.
  if (h == INVALID_HANDLE_VALUE) return ::GetLastError() == ERROR_SHARING_VIOLATION;
  ::CloseHandle(h);
  return false;
}

}  // namespace lumetra::platform
