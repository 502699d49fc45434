#pragma once
// The extra switches the desktop start-up hands to the web engine's child processes through
// the environment.
#include <string>

namespace lumetra::shell {

// The old value, then "--use-fake-ui-for-media-stream" unless "use-fake-ui-for-media-stream"
// occurs in it, and with software rendering "--disable-gpu" and then
// "--disable-gpu-compositing", each unless it occurs already (as a substring); each addition
// joined by a space and the result trimmed of white space after it.
std::string browser_arguments(const std::string& old, bool software_render);

}  // namespace lumetra::shell
