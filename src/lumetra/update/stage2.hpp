#pragma once
// Stage two of an update: the new copy, run from the temporary folder, ends what still runs
// from the install folder and puts its own files in place there.
//
// Files are put in place in two phases, so that nothing of the install is ever half replaced:
// first every file is copied into the staging folder ".lumetra-staged" inside the install
// folder (a full disk or a refused write fails here, and the install is untouched); then the
// mark ".lumetra-update-pending" is written and each staged file is renamed over its old one.
// Renames within one folder tree need no space and are repeated safely, so a move that was cut
// short (power loss, a killed process) is finished by the next start (finish_interrupted).
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

namespace lumetra::update {

inline constexpr const char* STAGING_FOLDER = ".lumetra-staged";
inline constexpr const char* PENDING_MARK = ".lumetra-update-pending";
// held by stage two while it works; a start of the install meanwhile leaves it alone
inline constexpr const char* INSTALL_LOCK = ".lumetra-update.lock";

// What the copy needs from the system, replaceable so tests can script failures.
struct CopyOps {
  // Copies one file (content, permission bits, modification time); false on failure.
  std::function<bool(const std::filesystem::path& from, const std::filesystem::path& to)> copy_file;
  std::function<void(std::chrono::milliseconds)> sleep;
  int attempts = 50;
};
const CopyOps& system_copy_ops();

// Ends every other process whose executable is install/executable_name; processes of the same
// name elsewhere (the new copy in the temporary folder above all) are left alone.
void _kill_stale_install(const std::filesystem::path& install, const std::string& executable_name);

struct CopyResult {
  bool ok = false;
  std::string error;
};

// Ends stale installs and copies the source tree over the install folder (files the source
// lacks are kept), up to ops.attempts times with 0.4 s between attempts. A folder that holds
// neither the executable nor the package marker is no install and is refused untouched.
CopyResult _do_copy(const std::filesystem::path& source, const std::filesystem::path& install,
                    const std::string& executable_name, const CopyOps& ops = system_copy_ops());

// Finishes a move into place that was cut short, or drops a staging folder whose copy never
// completed. A line on standard error says what was done; false when nothing was to do.
bool finish_interrupted(const std::filesystem::path& install);

// The temporary update folder (lumetra_upd_*) that holds source, when it is one; else empty.
std::filesystem::path temp_folder_of(const std::filesystem::path& source);

}  // namespace lumetra::update
