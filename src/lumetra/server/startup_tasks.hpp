#pragma once
// Tidying steps that run each time the server starts, before it listens (for example moving
// data out of the configuration). A failing step is ignored.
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

}  // namespace lumetra::server
