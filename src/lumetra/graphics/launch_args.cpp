#include "lumetra/graphics/graphics.hpp"

namespace lumetra::graphics {

// No console has graphics settings of its own yet: RetroArch runs with its own.
std::vector<std::string> ra_launch_args(std::string_view) { return {}; }

void ensure_retroarch_globals() {}

}  // namespace lumetra::graphics
