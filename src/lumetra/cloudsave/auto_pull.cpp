// The automatic paths: a restore before a ROM starts when it has no local saves, a backup
// after a counted play. Both are best effort and bounded by the transfer time-outs.
#include <nlohmann/json.hpp>

#include <cstdio>

#include "lumetra/cloudsave/cloudsave.hpp"
#include "lumetra/launch_hooks/launch_hooks.hpp"
#include "lumetra/master/master.hpp"
#include "util/json_access.hpp"

namespace lumetra::cloudsave {

void auto_pull_if_absent(const Json& game) {
  try {
    if (!enabled() || master::_token().empty() || !find_files(game).empty()) return;
    const auto request = master::_req("/api/cloudsave/" + game_key(game) + "/info");
    const Json info =
        master::parse_reply(master::send(request, INFO_TIMEOUT_S, INFO_TIMEOUT_S));
    if (!util::truthy_member(info, "exists")) return;
    const Json result = _pull(game, 0, true);
    if (!util::truthy_member(result, "ok"))
      std::fprintf(stderr, "[cloudsave] restore of %s failed: %s\n", game_key(game).c_str(),
                   util::text_member(result, "error").c_str());
  } catch (const std::exception& e) {  // the game starts without its cloud save
    std::fprintf(stderr, "[cloudsave] restore of %s failed: %s\n", game_key(game).c_str(), e.what());
  }
}

void auto_push(const Json& game) {
  try {
    if (!enabled() || master::_token().empty()) return;
    const Json result = _push(game, true);
    if (!util::truthy_member(result, "ok"))
      std::fprintf(stderr, "[cloudsave] backup of %s failed: %s\n", game_key(game).c_str(),
                   util::text_member(result, "error").c_str());
  } catch (const std::exception& e) {  // the save stays on this machine; the next exit tries again
    std::fprintf(stderr, "[cloudsave] backup of %s failed: %s\n", game_key(game).c_str(), e.what());
  }
}

void add_launch_hooks() {
  launch_hooks::add_before_launch("cloud restore", [](const launch_hooks::Launch& launch) {
    if (launch.emulator != "steam" && launch.emulator != "exe") auto_pull_if_absent(launch.game);
  });
  launch_hooks::add_after_exit("cloud backup", [](const launch_hooks::Exit& exit) {
    if (exit.counted && exit.game.is_object()) auto_push(exit.game);
  });
}

}  // namespace lumetra::cloudsave
