#include <nlohmann/json.hpp>

#include "lumetra/achievements/achievements.hpp"

namespace lumetra::achievements {

// Profiles are not fetched yet: the interface shows the account as not connected.
Json status(const Json& /*config*/) { return Json{{"connected", false}}; }

}  // namespace lumetra::achievements
