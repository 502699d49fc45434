#pragma once
// ZIP archives on libzip: safe extraction, listing, reading one member, building in memory.
// Nothing here throws; every result says what went wrong as text.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace lumetra::util::zip {

struct Member {
  std::string name;  // as stored (UTF-8)
  std::uint64_t size = 0;
  bool is_dir = false;
  bool is_symlink = false;
};

struct ListResult {
  bool ok = false;
  std::string error;
  std::vector<Member> members;  // archive order
};

struct ReadResult {
  bool ok = false;
  std::string error;
  std::string data;
};

struct ExtractResult {
  bool ok = false;
  std::string error;
  std::vector<std::filesystem::path> files;  // written, in archive order
  std::vector<std::string> skipped;          // members not written: symbolic links, empty names
};

// What goes into a new archive: the bytes of file when it is set, else data. A name ending in
// "/" makes a folder entry.
struct Entry {
  std::string name;
  std::filesystem::path file;
  std::string data;
};

struct BuildResult {
  bool ok = false;
  std::string error;
  std::string bytes;  // the whole archive
};

// The relative path a member may be written to: "\" read as "/", a drive letter, leading
// separators and "", "." and ".." components dropped, control characters replaced by "_".
// Empty when nothing is left.
std::string safe_member_path(std::string_view name);

// Extracts every member below target (created when missing), overwriting files there. A member
// never lands outside target: names go through safe_member_path, symbolic-link members are
// skipped, and nothing is written through a link that already points out of target.
ExtractResult extract(const std::filesystem::path& archive, const std::filesystem::path& target);
ExtractResult extract_bytes(std::string_view archive, const std::filesystem::path& target);

ListResult list(const std::filesystem::path& archive);
ListResult list_bytes(std::string_view archive);

// One member by its exact stored name.
ReadResult read(const std::filesystem::path& archive, std::string_view member);
ReadResult read_bytes(std::string_view archive, std::string_view member);

// A deflate-compressed archive of the entries, in order.
BuildResult build(const std::vector<Entry>& entries);

}  // namespace lumetra::util::zip
