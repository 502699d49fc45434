#pragma once
// RetroAchievements: the account's profile as the interface shows it.
#include "util/json.hpp"

namespace lumetra::achievements {

// The profile status for the state answer; {"connected": false} until an account is linked.
Json status(const Json& config);

}  // namespace lumetra::achievements
