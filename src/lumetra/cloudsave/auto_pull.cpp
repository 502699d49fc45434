#include <nlohmann/json.hpp>

#include "lumetra/cloudsave/cloudsave.hpp"

#include "lumetra/launch_hooks/launch_hooks.hpp"

namespace lumetra::cloudsave {

// Cloud saves are not offered yet: there is never anything to restore or back up.
void auto_pull_if_absent(const Json&) {}
void auto_push(const Json&) {}

void add_launch_hooks() {
  launch_hooks::add_before_launch("cloud restore", [](const launch_hooks::Launch& launch) {
    if (launch.emulator != "steam" && launch.emulator != "exe") auto_pull_if_absent(launch.game);
  });
  launch_hooks::add_after_exit("cloud backup", [](const launch_hooks::Exit& exit) {
    if (exit.counted && exit.game.is_object()) auto_push(exit.game);
  });
}

}  // namespace lumetra::cloudsave
