/*
 * Reads, replaces and lists files through POSIX calls. Reading ties the text to a FileIdentity
 * taken from the same open descriptor, so a caller can skip versions it already knows. Writing
 * goes through write_new into a temporary file that is synced, closed and then renamed over the
 * target, so readers see either the old content or the new. FolderListing holds an open directory
 * handle for its lifetime and looks up entries relative to it.
 */
#include "platform/files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <thread>

#include "platform/clock.hpp"

namespace lumetra::platform {
namespace {

std::int64_t nanoseconds(const timespec& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

FileIdentity identity_from(const struct stat& st) {
  return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
          static_cast<std::uint64_t>(st.st_size), nanoseconds(st.st_mtim),
          nanoseconds(st.st_ctim), S_ISREG(st.st_mode)};
}

std::optional<std::string> read_all(int fd, std::size_t size_hint) {
  std::string text;
  // The hint is only a starting size, as the file may grow meanwhile. The extra byte lets the end
  // be seen without growing: a hint of 10 gives 11 bytes, the first read fills 10, and the second
  // has one byte of room and returns 0.
  text.resize(size_hint + 1);
  std::size_t got = 0;
  for (;;) {
    // A read into zero bytes of room would return 0 and pass for the end of the file, so the
    // buffer must grow first.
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

// Writes all of text to fd, retrying interrupted and short writes; 0 or errno.
int write_all(int fd, std::string_view text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

// Writes the pieces into a new file at path, synced and closed; 0 or errno.
int write_new(const std::filesystem::path& path, const PieceWriter& content, mode_t mode) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return errno;
  int error = 0;
  try {
    content([&](std::string_view piece) {
      // The first error is kept and later pieces are skipped, though content still runs to its
      // end.
      if (error == 0) error = write_all(fd, piece);
    });
  } catch (...) {
    ::close(fd);
    throw;
  }
  // Synced before atomic_write_pieces renames it, so the new name does not appear ahead of its
  // data after a crash.
  if (error == 0 && ::fsync(fd) != 0) error = errno;
  // close can report a late write error too; an earlier error takes precedence.
  if (::close(fd) != 0 && error == 0) error = errno;
  return error;
}

int write_new(const std::filesystem::path& path, std::string_view text, mode_t mode) {
  return write_new(path, [&](const auto& put) { put(text); }, mode);
}

}  // namespace

std::optional<FileIdentity> identity_of(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return identity_from(st);
}

std::optional<FileRead> read_file_version(const std::filesystem::path& path,
                                          const std::function<bool(const FileIdentity&)>& known) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  // Asks the descriptor, not the path, so identity and text belong to the same file even if the
  // path is replaced in between.
  if (::fstat(fd, &st) != 0) {
    ::close(fd);
    return std::nullopt;
  }
  FileRead read{identity_from(st), std::nullopt, 0};
  // For a known version text stays unset and the record is still returned; nullopt for the whole
  // record means the file could not be opened or read.
  if (!known(read.identity)) {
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

int write_file_synced(const std::filesystem::path& path, std::string_view text) {
  return write_new(path, text, 0666);
}

bool atomic_write(const std::filesystem::path& path, std::string_view content, std::string* error) {
  return atomic_write_pieces(path, [&](const auto& put) { put(content); }, error);
}

// Returns false, with the reason in error if given, when a system call fails; an exception from
// content passes through. Either way the temporary file is removed and the target keeps its old
// content.
bool atomic_write_pieces(const std::filesystem::path& path, const PieceWriter& content,
                         std::string* error) {
  static std::atomic<unsigned> counter{0};
  // The same folder keeps the rename within one file system. Process id and counter keep processes
  // and threads apart: "a.json" becomes "a.json.4242.0.tmp", then "a.json.4242.1.tmp".
  const auto tmp = path.parent_path() /
                   (path.filename().string() + "." + std::to_string(::getpid()) + "." +
                    std::to_string(counter++) + ".tmp");
  const auto fail = [&](const char* what, int code) {
    if (error) *error = std::string(what) + ": " + std::strerror(code);
    ::unlink(tmp.c_str());
    return false;
  };
  int code = 0;
  try {
    code = write_new(tmp, content, 0644);
  } catch (...) {
    ::unlink(tmp.c_str());
    throw;
  }
  if (code != 0) {
    return fail(code == ENOENT || code == EACCES ? "cannot create temporary file" : "write failed",
                code);
  }
  // errno is read as an argument here, before the unlink inside fail can overwrite it.
  if (::rename(tmp.c_str(), path.c_str()) != 0) return fail("cannot replace file", errno);
  return true;
}

const ReplaceOps& system_replace_ops() {
  static const ReplaceOps ops{
      [](const std::filesystem::path& from, const std::filesystem::path& to) {
        return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
      },
      [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); },
  };
  return ops;
}

bool is_busy_error(int error) {
  return error == EACCES || error == EPERM || error == EBUSY || error == ETXTBSY;
}

int current_pid() { return static_cast<int>(::getpid()); }

// HOME wins over the password database; an empty path means neither names a folder.
std::filesystem::path home_folder() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  if (const passwd* user = ::getpwuid(::getuid()); user && user->pw_dir && *user->pw_dir)
    return user->pw_dir;
  return {};
}

FolderListing::FolderListing(const std::string& folder) : folder_(folder) {
  // A folder that cannot be opened leaves a null handle: next then ends at once, just as for an
  // empty folder.
  handle_ = ::opendir(folder.c_str());
}

FolderListing::~FolderListing() {
  if (handle_) ::closedir(static_cast<DIR*>(handle_));
}

// name points into the directory stream's own entry, so it must be copied if it is needed after
// the following call or after the listing is destroyed.
bool FolderListing::next(std::string_view& name, EntryKind& kind) {
  if (!handle_) return false;
  DIR* dir = static_cast<DIR*>(handle_);
  while (const dirent* entry = ::readdir(dir)) {
    name = entry->d_name;
    if (name == "." || name == "..") continue;
    unsigned char type = entry->d_type;
    if (type == DT_UNKNOWN) {  // some file systems leave the type to a stat of the entry
      struct stat lst {};
      if (::fstatat(::dirfd(dir), entry->d_name, &lst, AT_SYMLINK_NOFOLLOW) != 0) continue;
      type = S_ISDIR(lst.st_mode) ? DT_DIR : S_ISLNK(lst.st_mode) ? DT_LNK
                                            : S_ISREG(lst.st_mode) ? DT_REG : DT_UNKNOWN;
    }
    kind = type == DT_REG   ? EntryKind::file
           : type == DT_DIR ? EntryKind::folder
           : type == DT_LNK ? EntryKind::link
                            : EntryKind::other;
    return true;
  }
  return false;
}

std::optional<std::int64_t> FolderListing::regular_file_size(std::string_view name) const {
  if (!handle_) return std::nullopt;
  // fstatat needs a terminated string, which a string_view does not promise.
  const std::string z(name);
  struct stat st {};
  // Flag 0 follows links, so an entry that next reports as a link still gives its target's size
  // when that is a regular file.
  if (::fstatat(::dirfd(static_cast<DIR*>(handle_)), z.c_str(), &st, 0) != 0 ||
      !S_ISREG(st.st_mode))
    return std::nullopt;
  return static_cast<std::int64_t>(st.st_size);
}

}  // namespace lumetra::platform
