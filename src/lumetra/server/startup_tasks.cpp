#include "lumetra/server/startup_tasks.hpp"

#include <cstdio>
#include <mutex>
#include <vector>

#include "lumetra/cloudsave/cloudsave.hpp"
#include "lumetra/controllers/controllers.hpp"
#include "lumetra/downloader/dolphin.hpp"
#include "lumetra/graphics/graphics.hpp"

namespace lumetra::server {

namespace {

// The built-in steps, in order. A feature that must tidy up at start adds its function here:
// the inline home background moves out to a file, then an outdated Dolphin is removed.
std::vector<StartupTask> builtin_tasks() {
  return {[] {
    if (downloader::purge_stale_dolphin())
      std::puts("[dolphin] removed an old Dolphin install; the netplay build installs on next use");
  }};
}

std::mutex guard;
std::vector<StartupTask>& added_tasks() {
  static std::vector<StartupTask> tasks;
  return tasks;
}

}  // namespace

void add_startup_task(StartupTask task) {
  std::lock_guard lock(guard);
  added_tasks().push_back(std::move(task));
}

void add_feature_hooks() {
  cloudsave::add_launch_hooks();
  controllers::add_launch_hooks();
  graphics::add_launch_hooks();
}

void run_startup_tasks() {
  std::vector<StartupTask> tasks = builtin_tasks();
  {
    std::lock_guard lock(guard);
    tasks.insert(tasks.end(), added_tasks().begin(), added_tasks().end());
  }
  for (const auto& task : tasks) {
    try {
      task();
    } catch (...) {
      // best effort: a failed tidy-up never keeps the server from starting
    }
  }
}

}  // namespace lumetra::server
