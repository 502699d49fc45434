/*
 * Builds the Discord status from the configuration alone: connected is always false, and the
 * friends come from the discord section, with entries that are not objects dropped.
 */
#include <nlohmann/json.hpp>

#include "lumetra/social/social.hpp"
#include "util/json_access.hpp"

namespace lumetra::social {

Json status(const Json& config) {
  const Json& discord = util::member(config, "discord");
  Json friends = Json::array();
  if (const Json& list = util::member(discord, "friends"); list.is_array()) {
    for (const auto& f : list) {
      if (!f.is_object()) continue;
      // The defaults fill in missing keys only. As they are Json values, a present value of
      // another type passes through unchanged, where a string default would make value() throw.
      friends.push_back(Json{{"name", f.value("name", Json("?"))},
                             {"status", f.value("status", Json("offline"))},
                             {"playing", f.value("playing", Json(""))}});
    }
  }
  const bool enabled = util::truthy_member(discord, "enabled", false);
  return Json{{"enabled", enabled}, {"connected", false}, {"friends", std::move(friends)}};
}

}  // namespace lumetra::social
