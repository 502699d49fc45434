#pragma once
// The desktop shell's file picker for programs, as the library routes reach it.
#include "lumetra/server/hooks.hpp"
