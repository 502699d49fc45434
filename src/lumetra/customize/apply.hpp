#pragma once
// The user's per-game tile customisation laid over a game record whenever the library is read:
// a custom name replaces the title, and custom cover framing is added when the cover exists.
#include <filesystem>
#include <memory>
#include <string>
#include <unordered_set>

#include "util/json.hpp"

namespace lumetra::customize {

// Whether an id may name a file: only ASCII letters, digits, "-" and "_".
bool is_safe_file_id(const std::string& id);
// cache/custom in the data directory (not created).
std::filesystem::path custom_dir();

// The ids whose custom cover file exists, read with one listing of the folder and kept while
// the folder is unchanged (adding, replacing or removing a file changes it): a library
// overlay asks once instead of once per game.
std::shared_ptr<const std::unordered_set<std::string>> cover_ids();

// The members the customisation sets on game: "title" and "custom_art" when they apply; an
// empty object when nothing does. Laying them on replaces a member of the same name where it
// stands and adds the others at the end, as apply does.
Json overrides(const Json& game, const Json& game_custom, const std::unordered_set<std::string>& covers);

// Lays game_custom[id] over the game in place (game_custom: the configuration's map), with
// the cover files as listed by cover_ids.
Json& apply(Json& game, const Json& game_custom, const std::unordered_set<std::string>& covers);
// The same, looking for the game's cover file itself.
Json& apply(Json& game, const Json& game_custom);
// The same, reading game_custom from the configuration.
Json& apply(Json& game);

}  // namespace lumetra::customize
