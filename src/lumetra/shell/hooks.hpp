#pragma once
// Callbacks through which the desktop shell plugs into the server. Each is empty until
// registered; registering again replaces the earlier one. Headless runs register none.
#include <functional>
#include <string>

namespace lumetra::shell {

using QuitHook = std::function<void()>;
using PickExeHook = std::function<std::string()>;      // chosen path, empty when none
using FocusMainHook = std::function<void()>;
using FocusGameHook = std::function<bool()>;       // true when a game window was raised
using ScreenshotHook = std::function<std::string()>;   // PNG data URL, empty on failure

void set_quit_hook(QuitHook hook);
void set_pick_exe_hook(PickExeHook hook);
void set_focus_main_hook(FocusMainHook hook);
void set_focus_game_hook(FocusGameHook hook);
void set_screenshot_hook(ScreenshotHook hook);

// Copies of the registered callbacks (empty functions when none).
QuitHook quit_hook();
PickExeHook pick_exe_hook();
FocusMainHook focus_main_hook();
FocusGameHook focus_game_hook();
ScreenshotHook screenshot_hook();

}  // namespace lumetra::shell
