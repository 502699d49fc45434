/*
 * Runs the tidying steps of a server start and keeps the list of steps added from elsewhere. A run
 * takes the built-in steps, appends a copy of the mutex-guarded list and calls them one after
 * another in the calling thread. A step therefore has to be added before that copy is made to take
 * part in the run. Joining the launch hooks is a separate call that the run does not make.
 */
#include "lumetra/server/startup_tasks.hpp"

#include <charconv>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "lumetra/cloudsave/cloudsave.hpp"
#include "lumetra/config/config.hpp"
#include "lumetra/controllers/controllers.hpp"
#include "lumetra/customize/bg_image.hpp"
#include "lumetra/downloader/dolphin.hpp"
#include "lumetra/graphics/graphics.hpp"
#include "lumetra/social/social.hpp"
#include "platform/process.hpp"
#include "util/failure_log.hpp"

namespace lumetra::server {

namespace {

// The built-in steps, in order. A feature that must tidy up at start adds its function here:
// temporary files of writers that died are removed, an inline background picture moves out
// of the configuration, then an outdated Dolphin goes.
std::vector<StartupTask> builtin_tasks() {
  return {[] { remove_stale_temporary_files(config::data_dir()); },
          [] { customize::externalize_theme_bg(); },
          [] {
            if (downloader::purge_stale_dolphin())
              std::puts("[dolphin] removed an old Dolphin install; the netplay build installs "
                        "on next use");
          }};
}

// Empty text is refused, so a name with nothing between two dots, such as "config.json.12..tmp",
// does not count as a temporary file.
bool all_digits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

// The writer's process id in "<target>.<pid>.tmp" or "<target>.<pid>.<n>.tmp".
std::optional<int> temporary_owner(std::string_view name, std::string_view target) {
  if (name.size() <= target.size() + 1 || name.substr(0, target.size()) != target ||
      name[target.size()] != '.' || !name.ends_with(".tmp"))
    return std::nullopt;
  std::string_view middle = name.substr(target.size() + 1);
  middle.remove_suffix(4);
  const auto dot = middle.find('.');
  const std::string_view pid_text = middle.substr(0, dot);
  // For "config.json.4821.2.tmp" the middle is "4821.2": the owner is 4821 and the 2 must be
  // digits too. With "4821.old" as the middle the name is refused and the file stays.
  if (dot != std::string_view::npos && !all_digits(middle.substr(dot + 1))) return std::nullopt;
  // Nine digits give at most 999999999, which fits a 32-bit int, so the conversion below cannot
  // overflow and its result needs no check.
  if (!all_digits(pid_text) || pid_text.size() > 9) return std::nullopt;
  int pid = 0;
  std::from_chars(pid_text.data(), pid_text.data() + pid_text.size(), pid);
  return pid;
}

std::mutex guard;
// The list is built on first use, so a step can be added even while other files' static objects
// are being initialised. Callers hold guard while they use the reference.
std::vector<StartupTask>& added_tasks() {
  static std::vector<StartupTask> tasks;
  return tasks;
}

}  // namespace

int remove_stale_temporary_files(const std::filesystem::path& dir) {
  int removed = 0;
  // A folder that cannot be opened gives an empty iteration, and the result is 0.
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    const std::string name = entry.path().filename().string();
    for (std::string_view target : {"config.json", "library.json"}) {
      const auto pid = temporary_owner(name, target);
      // A file whose writer still runs may be in the middle of a write, so it is left alone.
      if (!pid || platform::process_exists(*pid)) continue;
      std::error_code gone;
      // The count grows only when remove reports a deletion; a file that is already gone or cannot
      // be deleted is passed over.
      if (entry.is_regular_file(gone) && std::filesystem::remove(entry.path(), gone)) ++removed;
    }
  }
  return removed;
}

void add_startup_task(StartupTask task) {
  std::lock_guard lock(guard);
  added_tasks().push_back(std::move(task));
}

void add_feature_hooks() {
  cloudsave::add_launch_hooks();
  controllers::add_launch_hooks();
  graphics::add_launch_hooks();
  social::add_launch_hooks();
}

void run_startup_tasks() {
  std::vector<StartupTask> tasks = builtin_tasks();
  {
    // The lock covers only the copy. A running step can thus call add_startup_task without a
    // deadlock, and what it adds waits for the next run.
    std::lock_guard lock(guard);
    tasks.insert(tasks.end(), added_tasks().begin(), added_tasks().end());
  }
  for (const auto& task : tasks) {
    try {
      task();
    } catch (...) {  // a failed tidy-up never keeps the server from starting
      util::log_current_failure("startup", "a start-up task failed");
    }
  }
}

}  // namespace lumetra::server
