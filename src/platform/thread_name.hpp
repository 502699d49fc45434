#pragma once
// Naming the calling thread, so debuggers and process monitors show what it does.

namespace lumetra::platform {

// Best effort: systems that limit the length cut the name; failures are ignored.
void name_this_thread(const char* name);

}  // namespace lumetra::platform
