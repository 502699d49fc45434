#pragma once
// The desktop shell's file picker for programs, as the library routes reach it: one of the
// server hooks (set_pick_exe_hook / pick_exe_hook); the hook returns "" when the user
// cancelled and may throw on failure.
#include "lumetra/server/hooks.hpp"
