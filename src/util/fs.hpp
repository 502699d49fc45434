#pragma once
// File helpers shared by every module.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace lumetra::util {

// Replaces path with content atomically: a temporary file in the same folder, flushed, then
// renamed over the target, so a reader sees the old or the new file and never a partial one.
// Returns false (and leaves the old file) on failure; error, when given, gets the reason.
bool atomic_write(const std::filesystem::path& path, std::string_view content,
                  std::string* error = nullptr);
// The whole file, or nullopt when it cannot be read.
std::optional<std::string> read_file(const std::filesystem::path& path);
// Reads an environment variable; fallback when unset or empty.
std::string env_or(const char* name, const std::string& fallback);

}  // namespace lumetra::util
