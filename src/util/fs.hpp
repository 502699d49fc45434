#pragma once
// File helpers shared by every module, in portable C++.
#include <filesystem>
#include <optional>
#include <string>

namespace lumetra::util {

// The whole file, or nullopt when it cannot be read.
std::optional<std::string> read_file(const std::filesystem::path& path);
// Reads an environment variable; fallback when unset or empty.
std::string env_or(const char* name, const std::string& fallback);

}  // namespace lumetra::util
