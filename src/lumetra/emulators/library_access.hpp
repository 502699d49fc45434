#pragma once
// What launching needs from the library, the system catalog and the play statistics.
#include <optional>
#include <string>
#include <string_view>

#include "platform/process.hpp"
#include "util/json.hpp"

namespace lumetra::emulators {

// The game record of the library with that id; null when there is none.
Json find_game(const std::string& game_id);
// True when the catalog has the system.
bool system_known(std::string_view system_id);
// The system's default libretro core ("" when RetroArch does not run it); nullopt when the
// catalog has no such system.
std::optional<std::string> system_default_core(std::string_view system_id);
// The system's display name, or the id itself when the catalog has no such system.
std::string system_display_name(std::string_view system_id);
// Counts a launch for the play statistics; with a process, its play time when it ends.
void record_launch(const std::string& game_id, platform::ProcessPtr process);

}  // namespace lumetra::emulators
