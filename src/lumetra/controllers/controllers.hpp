#pragma once
// Universal controller bindings and their writers into each emulator.
#include <string>
#include <string_view>

namespace lumetra::controllers {

// Writes the bindings for a system (empty: the global layout) into the emulator's own files.
void apply_for_emulator(std::string_view emulator, std::string_view system_id);

// Joins launching: the bindings are written into the emulator before each game starts.
void add_launch_hooks();

}  // namespace lumetra::controllers
