#pragma once
// Per-console graphics settings: a RetroArch fragment and shader per console, Dolphin's GFX.ini
// and Flycast's emu.cfg.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.hpp"

namespace lumetra::graphics {

// The emulator whose settings a console takes: "retroarch", "dolphin" or "flycast".
std::string _target(std::string_view console_id, const Json& config);
// The target's defaults (RetroArch's refresh from the monitor's rate).
Json defaults_for(const std::string& target);
// The monitor's rate: the reported one when above 1, else 60.
int monitor_hz();
int monitor_hz_from(int reported);

// The console's effective settings: its target's defaults with the stored entries of that
// target's keys laid over them.
Json settings_for(std::string_view console_id);
// What the settings screen shows: consoles, shaders and the option lists.
Json current();
// {label, id} of every curated shader found below the shader root, "None" first.
Json available_shaders();
// The shader root of the configured RetroArch; empty when there is none.
std::filesystem::path shader_root();
// The fragment file of a RetroArch console.
std::filesystem::path fragment_path(std::string_view console_id);

// Empty when the body may be saved, else a text saying what is wrong.
std::string validation_error(std::string_view console_id, const Json& settings);
// Stores the cleaned settings and writes them to the emulator: ok, settings (and warning when
// the chosen shader is not on this machine). A write failure throws after the settings are saved.
Json save(std::string_view console_id, const Json& settings);
// Writes the console's settings to its emulator.
void apply(std::string_view console_id);

// The RetroArch arguments that carry a console's graphics settings; they go between the core
// and the ROM path of a RetroArch command line.
std::vector<std::string> ra_launch_args(std::string_view console_id);

// The RetroArch settings every game runs with (borderless full screen, the monitor's rate).
void ensure_retroarch_globals();

// Joins launching: RetroArch's display settings are written before each RetroArch game.
void add_launch_hooks();

}  // namespace lumetra::graphics
