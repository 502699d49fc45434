#include "lumetra/config/file.hpp"

#include <system_error>

#include "platform/files.hpp"

namespace lumetra::config {
namespace {

namespace fs = std::filesystem;

constexpr int kAttempts = 12;
constexpr std::chrono::milliseconds kPauseStep{40};

// Up to kAttempts renames, pausing 40 ms times the attempt number after each refusal by a
// busy file; any other failure ends the attempts at once.
bool replace_with_retries(const fs::path& tmp, const fs::path& target, const ReplaceOps& ops) {
  for (int attempt = 1; attempt <= kAttempts; ++attempt) {
    const int error = ops.rename(tmp, target);
    if (error == 0) return true;
    if (!is_busy_error(error)) return false;
    ops.sleep(kPauseStep * attempt);
  }
  return false;
}

}  // namespace

fs::path temporary_path(const fs::path& target) {
  return target.parent_path() /
         (target.filename().string() + "." + std::to_string(platform::current_pid()) + ".tmp");
}

void write_replacing(const fs::path& target, std::string_view text, const ReplaceOps& ops) {
  const fs::path tmp = temporary_path(target);
  // a temporary file that could not be written whole is never renamed into place
  if (platform::write_file_synced(tmp, text) == 0 && replace_with_retries(tmp, target, ops)) return;
  const int error = platform::write_file_synced(target, text);
  std::error_code ignored;
  fs::remove(tmp, ignored);
  if (error != 0)
    throw std::system_error(error, std::generic_category(), "cannot write " + target.string());
}

}  // namespace lumetra::config
