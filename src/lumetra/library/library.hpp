#pragma once
// The library index: every launchable game (ROM files, programs the user added, installed
// Steam games) with a stable id, a display title and cached box art, kept in library.json.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lumetra/library/titles.hpp"
#include "util/json.hpp"

namespace lumetra::library {

// Rebuilds the index from the folders (the configuration's rom_folders when none are given),
// the configured programs and Steam, writes library.json and returns the index without the
// customisation overlay. Throws when library.json cannot be written.
Json scan();
// The scan in progress (or the last one): ROM files found so far and games made of them.
struct ScanProgress {
  bool running = false;
  std::size_t files = 0;
  std::size_t games = 0;
};
ScanProgress scan_progress();
// Where the last finished scan spent its time, in milliseconds.
struct ScanTimes {
  double walk = 0;     // listing the ROM folders
  double records = 0;  // systems, ids, titles and records of the files found
  double others = 0;   // the user's programs and Steam's games
  double order = 0;    // sorting and the index around the games
  double file = 0;     // writing library.json
};
ScanTimes last_scan_times();
Json scan(const std::vector<std::string>& folders);

// The stored index with each game's customisation laid over it; the empty index when the file
// is missing, unreadable or not an index.
Json load_index();
// The same with the customisation of an already loaded configuration document.
Json load_index(const Json& config);
// The first game with that id (customisation laid over it), or null.
Json get_game(std::string_view game_id);
// Stores the box-art path of the first game with that id and rewrites library.json.
void set_boxart(std::string_view game_id, const std::string& path);
// Stores several box-art paths (game id, path) with one rewrite of library.json; ids that name
// no game are skipped. A long scrape records its finds this way instead of one rewrite each.
void set_boxarts(const std::vector<std::pair<std::string, std::string>>& paths);
// Adds a user program (id, name, path) unless a game with its id exists; returns the new index.
Json add_custom_game(const Json& entry);
// Removes every game with that id; returns the new index.
Json remove_custom_game(std::string_view game_id);

// A program the user added by hand, as custom_exes in the configuration keeps it.
struct CustomExe {
  std::string id;
  std::string name;
  std::string path;
};
// Stores the program (replacing one of the same id) in the configuration and adds it to the
// library. An empty name becomes the name taken from the path.
CustomExe add_custom_exe(const std::string& path, std::string name);
// Drops the entries of that id from the configuration (any value: ids are compared as stored)
// and, for a text id, the game from the library.
void remove_custom_exe(const Json& id);

// system id + "-" + 12 hex digits of SHA-1 of "system:file name"
std::string rom_game_id(std::string_view system_id, std::string_view file_name);
// "other-" + 12 hex digits of SHA-1 of the lower-cased path
std::string custom_exe_id(std::string_view path);

}  // namespace lumetra::library
