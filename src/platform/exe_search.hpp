#pragma once
// Finding programs: file tests and the executable search path.
#include <filesystem>
#include <optional>
#include <string>

namespace lumetra::platform {

// True when path names an existing file (or a link to one); never throws.
bool file_exists(const std::filesystem::path& path);

// The first directory of PATH (after the current folder when cwd_first) holding an executable
// file of that name; nullopt when there is none. A name with a folder part is not searched.
std::optional<std::filesystem::path> find_on_path(const std::string& name, bool cwd_first = false);

}  // namespace lumetra::platform
