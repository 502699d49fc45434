#include "lumetra/graphics/graphics.hpp"

#include "lumetra/launch_hooks/launch_hooks.hpp"

namespace lumetra::graphics {

// No console has graphics settings of its own yet: RetroArch runs with its own.
std::vector<std::string> ra_launch_args(std::string_view) { return {}; }

void ensure_retroarch_globals() {}

void add_launch_hooks() {
  launch_hooks::add_before_launch("RetroArch display", [](const launch_hooks::Launch& launch) {
    if (launch.emulator == "retroarch") ensure_retroarch_globals();
  });
}

}  // namespace lumetra::graphics
