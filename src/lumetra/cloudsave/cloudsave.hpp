#pragma once
// Cloud backup and restore of save files.
#include "util/json.hpp"

namespace lumetra::cloudsave {

// Restores a game's saves from the cloud when it has none locally; never fails.
void auto_pull_if_absent(const Json& game);
// Backs a game's saves up to the cloud after a counted play; never fails.
void auto_push(const Json& game);

// Joins launching: a restore before each ROM starts, a backup after each counted play.
void add_launch_hooks();

}  // namespace lumetra::cloudsave
