/*
 * Reads a file together with an identity of the version read, so a caller can skip reading text it
 * already holds. The identity comes from the open descriptor, and the caller's callback then
 * decides whether the contents are read at all.
 */
#include "lumetra/config/cache.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

namespace lumetra::config {
namespace {

// Widened to 64 bits before multiplying; 2 s and 5 ns give 2'000'000'005.
std::int64_t nanoseconds(const timespec& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

FileIdentity identity_from(const struct stat& st) {
  return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
          static_cast<std::uint64_t>(st.st_size), nanoseconds(st.st_mtim), nanoseconds(st.st_ctim)};
}

std::optional<std::string> read_all(int fd, std::size_t size_hint) {
  std::string text;
  // The spare byte lets a file of the expected size reach its end without growing the buffer: for
  // 100 bytes, the second read has one byte of room and returns 0.
  text.resize(size_hint + 1);
  std::size_t got = 0;
  for (;;) {
    // A read with no room left would return 0 and pass for end of file.
    if (got == text.size()) text.resize(text.size() * 2 + 4096);
    const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  text.resize(got);
  return text;
}

}  // namespace

std::int64_t wall_clock_ns() {
  timespec t{};
  ::clock_gettime(CLOCK_REALTIME, &t);
  return nanoseconds(t);
}

std::optional<FileIdentity> identity_of(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return identity_from(st);
}

std::optional<FileRead> read_file_version(const std::filesystem::path& path,
                                          const std::function<bool(const FileIdentity&)>& known) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  // Asking the descriptor, not the path, ties identity and text to one file even if the path is
  // replaced meanwhile.
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    ::close(fd);
    return std::nullopt;
  }
  FileRead read{identity_from(st), std::nullopt, 0};
  if (!known(read.identity)) {
    // Taken before reading, so a write landing mid-read is not mistaken for one that came well
    // before it.
    read.read_at_ns = wall_clock_ns();
    read.text = read_all(fd, static_cast<std::size_t>(st.st_size));
    if (!read.text) {
      ::close(fd);
      return std::nullopt;
    }
  }
  ::close(fd);
  return read;
}

}  // namespace lumetra::config
