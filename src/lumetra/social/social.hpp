#pragma once
// Discord presence and the friends panel.
#include "util/json.hpp"

namespace lumetra::social {

// enabled, connected and the friends list (name, status, playing) from the configuration's
// discord record; entries that are not records are skipped and missing fields get defaults.
Json status(const Json& config);

}  // namespace lumetra::social
