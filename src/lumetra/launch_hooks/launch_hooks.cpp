/*
 * Keeps three lists of named callbacks, for before a launch, after a start and after an exit, in
 * one process-wide registry under one mutex. The add functions share one insert-or-replace helper.
 * The run functions share one runner, which picks its list through a member pointer and calls the
 * hooks on the caller's thread.
 */
#include "lumetra/launch_hooks/launch_hooks.hpp"

#include <cstdio>
#include <exception>
#include <mutex>
#include <utility>
#include <vector>

namespace lumetra::launch_hooks {
namespace {

template <class Hook>
using Named = std::vector<std::pair<std::string, Hook>>;

struct Registry {
  std::mutex mutex;
  Named<BeforeLaunch> before;
  Named<AfterStart> started;
  Named<AfterExit> after;
};

Registry& registry() {
  // Built on first use, so a hook can be added even during static initialisation elsewhere.
  static Registry r;
  return r;
}

template <class Hook>
void put(Named<Hook>& list, const std::string& name, Hook hook) {
  std::lock_guard lock(registry().mutex);
  for (auto& [taken, existing] : list) {
    if (taken == name) {
      // Assigned in place so the hook keeps its position in the running order. Names are unique
      // per list only: one name may stand in all three.
      existing = std::move(hook);
      return;
    }
  }
  list.emplace_back(name, std::move(hook));
}

// Runs a copy of the list, so a hook may add or remove hooks, and logs each failure.
template <class Hook, class Event>
void run(Named<Hook> Registry::*member, const char* when, const std::string& game_id,
         const Event& event) {
  Named<Hook> hooks;
  {
    // The lock ends with this block. The mutex is not recursive, so a hook that called add or
    // remove under it would deadlock. A hook removed after the copy still runs this once.
    std::lock_guard lock(registry().mutex);
    hooks = registry().*member;
  }
  for (const auto& [name, hook] : hooks) {
    try {
      hook(event);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "[launch] %s %s of %s failed: %s\n", name.c_str(), when,
                   game_id.c_str(), e.what());
    } catch (...) {
      // Catches thrown values that are not std::exception, so they too leave the remaining hooks
      // running.
      std::fprintf(stderr, "[launch] %s %s of %s failed\n", name.c_str(), when, game_id.c_str());
    }
  }
}

}  // namespace

void add_before_launch(const std::string& name, BeforeLaunch hook) {
  put(registry().before, name, std::move(hook));
}

void add_after_start(const std::string& name, AfterStart hook) {
  put(registry().started, name, std::move(hook));
}

void add_after_exit(const std::string& name, AfterExit hook) {
  put(registry().after, name, std::move(hook));
}

void remove(std::string_view name) {
  std::lock_guard lock(registry().mutex);
  std::erase_if(registry().before, [&](const auto& entry) { return entry.first == name; });
  std::erase_if(registry().started, [&](const auto& entry) { return entry.first == name; });
  std::erase_if(registry().after, [&](const auto& entry) { return entry.first == name; });
}

void run_before_launch(const Launch& launch) {
  run(&Registry::before, "before the launch", launch.game_id, launch);
}

void run_after_start(const Started& started) {
  run(&Registry::started, "after the start", started.game_id, started);
}

void run_after_exit(const Exit& exit) {
  run(&Registry::after, "after the end", exit.game_id, exit);
}

}  // namespace lumetra::launch_hooks
