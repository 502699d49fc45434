#pragma once
// What the desktop start-up asks of the system: one instance per user (a named lock held for
// the life of the process), administrator rights, and the environment its children inherit.
#include <filesystem>
#include <string>

namespace lumetra::platform {

// Takes the lock called name (Windows: a named mutex of the session; elsewhere: an exclusive
// lock on the file name + ".lock" in dir). True when this process now holds it, false when
// another process does. The lock is never released before the process ends.
bool acquire_instance_lock(const std::string& name, const std::filesystem::path& dir);

// True when the process runs with administrator rights (root).
bool running_as_root();

// Sets a variable of the process environment (inherited by every child started later).
void set_env_var(const std::string& name, const std::string& value);
// A variable of the process environment as UTF-8 text (on Windows read wide: the narrow
// environment holds the ANSI code page); empty when it is unset.
std::string env_var(const std::string& name);

}  // namespace lumetra::platform
