#pragma once
// Tidying steps that run each time the server starts, before it listens (for example moving
// data out of the configuration). A failing step is ignored.
#include <filesystem>
#include <functional>

namespace lumetra::server {

using StartupTask = std::function<void()>;

// Adds a step after the built-in ones.
void add_startup_task(StartupTask task);
// Lets the features join launching (cloud saves, controller bindings, graphics); adding them
// again changes nothing.
void add_feature_hooks();
// Runs the built-in steps, then the added ones, in order.
void run_startup_tasks();

// Removes the temporary files that writers of config.json and library.json left in dir when
// their process ended mid-write (<name>.<pid>.tmp and <name>.<pid>.<n>.tmp) and whose process
// no longer runs; returns how many. A built-in step, for the data directory.
int remove_stale_temporary_files(const std::filesystem::path& dir);

}  // namespace lumetra::server
