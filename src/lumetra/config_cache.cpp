/*
 * Serves a parsed document from memory while its file is unchanged. A request opens the file,
 * takes its identity from the descriptor and then returns the kept document, reads the text and
 * reuses the document if the text matches, or builds a new one. An entry is filled before it is
 * published and replaced as a whole, so reading and parsing can run outside the lock.
 */
#include "lumetra/config_cache.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <optional>

namespace lumetra::config {
namespace {

std::int64_t nanoseconds(const timespec& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

std::int64_t now_ns() {
  timespec t{};
  ::clock_gettime(CLOCK_REALTIME, &t);
  return nanoseconds(t);
}

std::optional<std::string> read_all(int fd, std::size_t size_hint) {
  std::string text;
  // The extra byte leaves room for the read that reports the end: for 100 bytes the buffer is 101,
  // the first read can take 100 and the next returns 0 without growing it.
  text.resize(size_hint + 1);
  std::size_t got = 0;
  for (;;) {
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

std::shared_ptr<const Json> DocumentCache::get(const std::filesystem::path& path,
                                               const Build& build) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    ::close(fd);
    return nullptr;
  }
  // identity and text both come from the open file, so they belong to the same version
  const Identity identity{static_cast<std::uint64_t>(st.st_dev),
                          static_cast<std::uint64_t>(st.st_ino),
                          static_cast<std::uint64_t>(st.st_size), nanoseconds(st.st_mtim),
                          nanoseconds(st.st_ctim)};
  const auto cached = [&] {
    std::lock_guard lock(mutex_);
    return entry_;
  }();
  const bool same_file = cached && cached->path == path && cached->identity == identity;
  const std::int64_t stamp = std::max(identity.modified_ns, identity.changed_ns);
  // With a slack of 2 s, a file stamped at 10 s and read at 11 s is read again, while one read at
  // 13 s is trusted.
  if (same_file && stamp + slack_ns_ < cached->read_at_ns) {
    ::close(fd);
    return cached->document;
  }

  // Taken before the read, so that a write during the read cannot look older than the text kept.
  const std::int64_t read_at = now_ns();
  auto text = read_all(fd, static_cast<std::size_t>(st.st_size));
  ::close(fd);
  if (!text) return nullptr;

  auto entry = std::make_shared<Entry>();
  entry->path = path;
  entry->identity = identity;
  entry->read_at_ns = read_at;
  // a file rewritten with the same text (a save that changed nothing) needs no parsing
  const bool same_text = cached && cached->path == path && cached->text == *text;
  entry->document = same_text
                        ? cached->document
                        : std::make_shared<const Json>(build(*text));
  entry->text = std::move(*text);
  auto document = entry->document;
  std::lock_guard lock(mutex_);
  entry_ = std::move(entry);
  return document;
}

std::shared_ptr<const Json> DocumentCache::last(const std::filesystem::path& path) const {
  std::lock_guard lock(mutex_);
  return entry_ && entry_->path == path ? entry_->document : nullptr;
}

}  // namespace lumetra::config
