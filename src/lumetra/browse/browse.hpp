#pragma once
// The folder browser's side on this machine: one folder's entries (folders the user may open,
// and files of the kinds asked for), the places to start from (home, mounted disks, places
// chosen lately) and the reading of a chosen picture or track.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.hpp"

namespace lumetra::browse {

// Entries of one folder beyond this many are left out (the answer says so).
inline constexpr std::size_t MAX_ENTRIES = 5000;
// Places remembered as chosen lately, the newest first.
inline constexpr std::size_t MAX_RECENT = 8;
// The largest file read_media hands to the interface.
inline constexpr std::uintmax_t MAX_MEDIA_BYTES = 32ull * 1024 * 1024;

struct Entry {
  std::string name;
  bool folder = false;
  std::int64_t size = 0;  // files only
};

struct FolderView {
  bool ok = false;
  std::string error;           // what the user reads when ok is false
  std::string path;            // the folder, absolute and without "." or ".." steps
  std::string parent;          // empty at the root
  std::vector<Entry> entries;  // folders first, then files, each in natural order
  bool truncated = false;
};

// A typed path as a folder: "~" and "~/..." start at the home folder; anything else must be
// absolute. Trailing separators go, "." and ".." steps are resolved by name.
std::optional<std::string> _absolute(std::string_view typed);
// Case-insensitive order with runs of digits compared by value ("Disc 2" before "Disc 10").
bool _natural_less(std::string_view a, std::string_view b);

// Lists a folder. Subfolders the user cannot open and hidden entries (a leading dot) are left
// out, as are names that are not UTF-8; files only when with_files, and then only those whose
// extension (lower case, without the dot) is in extensions when that is not empty.
FolderView list_folder(std::string_view path, bool with_files, const std::vector<std::string>& extensions);

// {"home": path, "storage": [{"path", "name"}], "recent": [path]}: recent places that are
// still there.
Json places();
// Puts a chosen folder first among the recent places (kept in the configuration).
void remember(std::string_view folder);

// The file as a data: URL when it is a picture or a track of a known kind and not too large;
// nullopt (with error set) otherwise.
std::optional<std::string> read_media(std::string_view path, std::string& error);

}  // namespace lumetra::browse
