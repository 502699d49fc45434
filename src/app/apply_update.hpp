#pragma once
// Updating the packaged program: the check at start-up (stage one) and the install from the
// temporary copy (stage two).
#include <filesystem>

namespace lumetra::app {

// Stage one. Returns when there is nothing to install or the check failed; otherwise ends the
// process with code 0 (stage two started, or the program restarted with --no-update after a
// failed download).
void check_update(const std::filesystem::path& executable_dir);

// Stage two, run from the new copy: installs it into folder, starts the installed program and
// waits for its server. The program then ends with code 0.
void apply_update(const std::filesystem::path& folder);

}  // namespace lumetra::app
