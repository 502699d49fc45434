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

// The extra browser arguments for the web engine's child processes: the old value, then
// " --use-fake-ui-for-media-stream" unless it is there, and with software rendering
// "--disable-gpu" and "--disable-gpu-compositing" unless each occurs already; trimmed.
std::string browser_arguments(const std::string& old, bool software_render);

}  // namespace lumetra::app::desktop
