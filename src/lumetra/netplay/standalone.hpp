#pragma once
// The Dolphin and Flycast Dojo host and join flows; called with the flow lock held.
#include <string>

#include "util/json.hpp"

namespace lumetra::netplay {

Json _dolphin_host(const Json& game, const std::string& game_id);
Json _flycast_host(const Json& game, const std::string& game_id);
Json _dolphin_join(const Json& session);
Json _flycast_join(const Json& session);

}  // namespace lumetra::netplay
