#pragma once
// Per-console graphics settings.
#include <string>
#include <string_view>
#include <vector>

namespace lumetra::graphics {

// The RetroArch arguments that carry a console's graphics settings; they go between the core
// and the ROM path of a RetroArch command line.
std::vector<std::string> ra_launch_args(std::string_view console_id);

// The RetroArch settings every game runs with (borderless full screen, the monitor's rate).
void ensure_retroarch_globals();

// Joins launching: RetroArch's display settings are written before each RetroArch game.
void add_launch_hooks();

}  // namespace lumetra::graphics
