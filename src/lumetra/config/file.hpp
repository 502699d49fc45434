#pragma once
// Writing config.json so that a reader sees the old or the new document, never half of one:
// the text goes to config.json.<pid>.tmp and is renamed over the file. A rename refused
// because another program holds the file (a virus scanner, a backup tool) is retried with a
// growing pause; when it keeps failing the text is written in place so the change is not lost.
#include <chrono>
#include <filesystem>
#include <functional>
#include <string_view>

#include "platform/files.hpp"

namespace lumetra::config {

using platform::is_busy_error;
using platform::ReplaceOps;
using platform::system_replace_ops;

// The temporary file for target in this process: "<name>.<pid>.tmp" beside it.
std::filesystem::path temporary_path(const std::filesystem::path& target);

// Replaces target with text as described above. Throws std::system_error only when the
// in-place write fails as well; the temporary file is gone in every case.
void write_replacing(const std::filesystem::path& target, std::string_view text,
                     const ReplaceOps& ops = system_replace_ops());

}  // namespace lumetra::config
