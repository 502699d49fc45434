#pragma once
// The executable names and folders by which the overlay controller tells a game in front from
// anything else. The Windows profile holds the Windows names; the Linux profile adds the names
// the same emulators have on Linux and the Steam library folders of Linux.
#include <set>
#include <string>
#include <vector>

namespace lumetra::overlay {

struct GameNames {
  std::set<std::string> emulator_exes;   // EMULATOR_EXES: a game when in front
  std::set<std::string> non_game_exes;   // NON_GAME_EXES: never a game, tested first
  std::vector<std::string> steam_markers;  // a path holding one of these is a Steam game
};

GameNames windows_game_names();
GameNames linux_game_names();
// By the platform profile's operating system.
GameNames current_game_names();

// The file name of a lower-cased image path: after the last "\" or "/"; empty for "".
std::string exe_name(const std::string& path);

}  // namespace lumetra::overlay
