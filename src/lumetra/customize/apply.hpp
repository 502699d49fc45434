#pragma once
// The user's per-game tile customisation laid over a game record whenever the library is read:
// a custom name replaces the title, and custom cover framing is added when the cover exists.
#include <filesystem>

#include "util/json.hpp"

namespace lumetra::customize {

// Whether an id may name a file: only ASCII letters, digits, "-" and "_".
bool is_safe_file_id(const std::string& id);
// cache/custom in the data directory (not created).
std::filesystem::path custom_dir();

// Lays game_custom[id] over the game in place (game_custom: the configuration's map).
Json& apply(Json& game, const Json& game_custom);
// The same, reading game_custom from the configuration.
Json& apply(Json& game);

}  // namespace lumetra::customize
