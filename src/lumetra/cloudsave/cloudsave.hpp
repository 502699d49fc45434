#pragma once
// Cloud backup and restore of save files.
#include "util/json.hpp"

namespace lumetra::cloudsave {

// Restores a game's saves from the cloud when it has none locally; never fails.
void auto_pull_if_absent(const Json& game);

}  // namespace lumetra::cloudsave
