#pragma once
// The desktop start-up: one instance, the server on a background thread, the readiness wait,
// the main and overlay windows, the server's hooks into the shell, the event loop, shutdown.
#include <filesystem>
#include <string>

#include "app/command_line.hpp"

namespace lumetra::app::desktop {

// Never returns normally in desktop mode (the process ends at shutdown); without a display it
// runs the server headless instead and returns its exit code.
int run_desktop(const CommandLine& line, const std::filesystem::path& executable_dir);

}  // namespace lumetra::app::desktop
