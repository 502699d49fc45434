#pragma once
// The desktop shell's file picker for programs, as the library routes reach it.
#include <functional>
#include <string>

namespace lumetra::server {

// Returns the chosen path, "" when the user cancelled; may throw on failure.
using PickExeHook = std::function<std::string()>;
void set_pick_exe_hook(PickExeHook hook);
// The registered hook; empty when none is (headless mode).
PickExeHook pick_exe_hook();

}  // namespace lumetra::server
