#include "lumetra/controllers/controllers.hpp"

#include "lumetra/launch_hooks/launch_hooks.hpp"

namespace lumetra::controllers {

// No emulator has a binding writer yet: each keeps its own bindings.
void apply_for_emulator(std::string_view, std::string_view) {}

void add_launch_hooks() {
  launch_hooks::add_before_launch("controller bindings", [](const launch_hooks::Launch& launch) {
    if (launch.emulator.empty() || launch.emulator == "steam" || launch.emulator == "exe") return;
    apply_for_emulator(launch.emulator, launch.system);
  });
}

}  // namespace lumetra::controllers
