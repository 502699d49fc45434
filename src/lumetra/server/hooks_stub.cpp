// Bringing the main window forward through its hook, for the launch and overlay routes.
#include "lumetra/server/hooks.hpp"

namespace lumetra::server {

void focus_main() {
  const auto hook = focus_main_hook();
  if (!hook) return;
  try {
    hook();
  } catch (...) {
  }
}

}  // namespace lumetra::server
