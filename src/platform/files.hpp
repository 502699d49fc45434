#pragma once
// Files and folders as the system keeps them: identity of a file, durable writes, folder
// listings and the user's home folder.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace lumetra::platform {

// Who a file is and which version of it: equal identities mean the same unchanged file.
struct FileIdentity {
  std::uint64_t device = 0, inode = 0, size = 0;
  std::int64_t modified_ns = 0, changed_ns = 0;
  bool regular = false;  // a plain file (links followed)
  bool operator==(const FileIdentity&) const = default;
};

// The identity of the file at path (links followed); nullopt when there is none.
std::optional<FileIdentity> identity_of(const std::filesystem::path& path);

// One look at a file: who it is, and its text unless the caller knew it already.
struct FileRead {
  FileIdentity identity;
  std::optional<std::string> text;  // nullopt when `known` said the caller has this version
  std::int64_t read_at_ns = 0;      // wall-clock time just before the text was read
};
// Opens path and reads its text unless known(identity) is true; identity and text come from
// the same open file. nullopt when it does not exist or cannot be read.
std::optional<FileRead> read_file_version(const std::filesystem::path& path,
                                          const std::function<bool(const FileIdentity&)>& known);

// Writes the whole text to path (created or truncated) and flushes it to the disk before
// returning; 0 or the system's error number.
int write_file_synced(const std::filesystem::path& path, std::string_view text);

// What a writer that replaces a file needs from the system, replaceable so that tests can
// script refusals (tests/fakes/platform/).
struct ReplaceOps {
  // Renames from over to; 0 or the system's error number of the failure.
  std::function<int(const std::filesystem::path& from, const std::filesystem::path& to)> rename;
  std::function<void(std::chrono::milliseconds)> sleep;
};
// The real rename and sleep.
const ReplaceOps& system_replace_ops();
// Failures that another program holding the file causes (a virus scanner, a backup tool),
// worth waiting out.
bool is_busy_error(int error);

// Replaces path with content atomically: a temporary file in the same folder, flushed, then
// renamed over the target, so a reader sees the old or the new file and never a partial one.
// Returns false (and leaves the old file) on failure; error, when given, gets the reason.
bool atomic_write(const std::filesystem::path& path, std::string_view content,
                  std::string* error = nullptr);
// The same with content made piece by piece: content calls put for each piece, which is
// written before the next is made, so a large file is never held whole in memory. An
// exception from content leaves the old file and no temporary one, and goes on to the caller.
using PieceWriter = std::function<void(const std::function<void(std::string_view)>& put)>;
bool atomic_write_pieces(const std::filesystem::path& path, const PieceWriter& content,
                         std::string* error = nullptr);

// This process's id, as temporary file names carry it.
int current_pid();

// The user's home folder: HOME, else the system's user database (on Windows USERPROFILE, else
// the profile folder the system knows); empty when neither has one.
std::filesystem::path home_folder();

enum class EntryKind { file, folder, link, other };

// The entries of one folder in the order the system lists them, without "." and "..".
class FolderListing {
 public:
  explicit FolderListing(const std::string& folder);
  ~FolderListing();
  FolderListing(const FolderListing&) = delete;
  FolderListing& operator=(const FolderListing&) = delete;

  bool is_open() const { return handle_ != nullptr; }
  // The next entry's name and kind (a link is reported as a link, not followed); false at
  // the end. The name stays valid until the next call.
  bool next(std::string_view& name, EntryKind& kind);
  // The size of the named entry of this folder when it is, or a link leads to, a plain file.
  std::optional<std::int64_t> regular_file_size(std::string_view name) const;

 private:
  void* handle_ = nullptr;
  std::string folder_;
};

}  // namespace lumetra::platform
