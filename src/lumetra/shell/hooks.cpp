/*
 * Holds the shell's callbacks in one shared, mutex-guarded struct. Setters and getters pass a
 * member pointer to a pair of templates, so the locking is written once for all hook types.
 */
#include "lumetra/shell/hooks.hpp"

#include <mutex>

namespace lumetra::shell {

namespace {

struct Hooks {
  std::mutex mutex;
  QuitHook quit;
  PickExeHook pick_exe;
  FocusMainHook focus_main;
  FocusGameHook focus_game;
  ScreenshotHook screenshot;
};

Hooks& hooks() {
  static Hooks instance;
  return instance;
}

template <class Hook>
void store(Hook Hooks::*member, Hook hook) {
  std::lock_guard lock(hooks().mutex);
  hooks().*member = std::move(hook);
}

// The copy is made under the lock and called by the caller after its release. A hook may therefore
// set or fetch hooks itself without a deadlock, and a slow one blocks nobody here. A copy fetched
// before a replacement still calls the old hook.
template <class Hook>
Hook fetch(Hook Hooks::*member) {
  std::lock_guard lock(hooks().mutex);
  return hooks().*member;
}

}  // namespace

void set_quit_hook(QuitHook hook) { store(&Hooks::quit, std::move(hook)); }
void set_pick_exe_hook(PickExeHook hook) { store(&Hooks::pick_exe, std::move(hook)); }
void set_focus_main_hook(FocusMainHook hook) { store(&Hooks::focus_main, std::move(hook)); }
void set_focus_game_hook(FocusGameHook hook) { store(&Hooks::focus_game, std::move(hook)); }
void set_screenshot_hook(ScreenshotHook hook) { store(&Hooks::screenshot, std::move(hook)); }

QuitHook quit_hook() { return fetch(&Hooks::quit); }
PickExeHook pick_exe_hook() { return fetch(&Hooks::pick_exe); }
FocusMainHook focus_main_hook() { return fetch(&Hooks::focus_main); }
FocusGameHook focus_game_hook() { return fetch(&Hooks::focus_game); }
ScreenshotHook screenshot_hook() { return fetch(&Hooks::screenshot); }

}  // namespace lumetra::shell
