#pragma once
// What the installers need from the library, the system catalog and the emulators module.
#include <optional>
#include <string>
#include <string_view>

#include "util/json.hpp"

namespace lumetra::downloader {

// The library index (systems and games); an empty index when there is none.
Json library_index();
// The game record with that id; null when there is none.
Json find_game(const std::string& game_id);
// The system's default libretro core; empty when it has none or the catalog lacks the system.
std::string system_default_core(std::string_view system_id);
// Carries the RetroAchievements login into a freshly installed RetroArch.
void carry_retroachievements();

}  // namespace lumetra::downloader
