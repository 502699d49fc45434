/*
 * Keeps the overlay window in step with the game in front. After start has found and prepared the
 * window, run waits for events, passes hotkeys to the panel's page as scripts and treats
 * everything else except Quit as a tick. A tick reads the foreground window and the panel's state,
 * then brings the in-game state, hotkeys, placement, style, visibility and focus up to date in
 * that order. state_ remembers what earlier ticks did, so steps are mostly taken on a change; the
 * shared target links the controller with the screenshot code.
 */
#include "lumetra/overlay/controller.hpp"

#include "lumetra/ingame/ingame.hpp"
#include "util/failure_log.hpp"

namespace lumetra::overlay {

using platform::Rect;
using platform::WindowId;

OverlayTarget& overlay_target() {
  static OverlayTarget target;
  return target;
}

IngameLink IngameLink::program() {
  return {ingame::overlay_panel_open,
          ingame::set_overlay_panel,
          ingame::overlay_grab_focus,
          [](bool on) { ingame::set_ingame_state(on); },
          ingame::game_process_names,
          ingame::game_process_pids,
          ingame::game_running};
}

Controller::Controller(platform::WindowSystem& windows, ScriptRunner run_script, GameNames names,
                       IngameLink link, OverlayTarget& target)
    : ws_(windows),
      run_script_(std::move(run_script)),
      names_(std::move(names)),
      link_(std::move(link)),
      target_(target) {}

void Controller::script(const char* text) {
  try {
    if (run_script_) run_script_(text);
  } catch (const std::exception& e) {  // the page may be gone or busy; the controller goes on
    util::log_failure("overlay", std::string("the panel's page did not take a script: ") + e.what());
  }
}

// The transparent style lets mouse clicks through to the game, and the no-activate style keeps a
// click from taking the focus. They are set separately because an open panel can be clickable
// without holding the focus.
void Controller::set_interactive(bool interactive, bool allow_activation) {
  std::uint32_t style = ws_.ex_style(overlay_);
  style |= platform::WS_EX_TOOLWINDOW;
  style &= ~(platform::WS_EX_APPWINDOW | platform::WS_EX_LAYERED);
  if (interactive)
    style &= ~platform::WS_EX_TRANSPARENT;
  else
    style |= platform::WS_EX_TRANSPARENT;
  if (allow_activation)
    style &= ~platform::WS_EX_NOACTIVATE;
  else
    style |= platform::WS_EX_NOACTIVATE;
  ws_.set_ex_style(overlay_, style);
}

void Controller::ensure_owner() { ws_.ensure_owner(overlay_); }

bool Controller::raise_main() {
  const WindowId main = ws_.find_window(MAIN_TITLE);
  if (main == 0 || main == overlay_) return false;
  ws_.restore_and_raise(main);
  return true;
}

// Waits up to about 8 s (80 tries, 100 ms apart) for the overlay's window to appear and gives
// false if it doesn't. The window is then made click-through, hidden and topmost, and the main
// window is raised. Failing to raise the main window doesn't fail the start.
bool Controller::start() {
  for (int attempt = 0; attempt < 80; ++attempt) {
    overlay_ = ws_.find_window(OVERLAY_TITLE);
    if (overlay_ != 0) break;
    ws_.pause_ms(100);
  }
  if (overlay_ == 0) return false;
  ensure_owner();
  target_.overlay = overlay_;
  set_interactive(false, false);
  ensure_owner();
  ws_.show_window(overlay_, false);
  ws_.set_topmost(overlay_, std::nullopt);
  ws_.remove_taskbar_tab(overlay_);
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (raise_main()) break;
    if (attempt < 2) ws_.pause_ms(100);
  }
  ws_.start_timer(TICK_MS);
  state_ = State{};
  return true;
}

// The order of the tests decides: a program on the non-game list is refused even if a later list
// or path marker would accept it. The foreground window is returned either way, because the tick
// needs it when it isn't a game too.
std::pair<bool, WindowId> Controller::fg_is_game() {
  const WindowId fg = ws_.foreground_window();
  if (fg == 0 || fg == overlay_) return {false, fg};
  const int pid = ws_.window_pid(fg);
  const std::string path = ws_.proc_path(pid);
  const std::string name = exe_name(path);
  if (name.empty() || names_.non_game_exes.contains(name)) return {false, fg};
  if (names_.emulator_exes.contains(name)) return {true, fg};
  // a list of the in-game state unreadable for a moment says nothing; the other may still know
  try {
    if (link_.process_names && link_.process_names().contains(name)) return {true, fg};
  } catch (const std::exception&) {
  }
  try {
    if (link_.process_pids && link_.process_pids().contains(pid)) return {true, fg};
  } catch (const std::exception&) {
  }

  // Looked for anywhere in the full path, not just in the program's name.
  for (const auto& marker : names_.steam_markers)
    if (path.find(marker) != std::string::npos) return {true, fg};
  return {false, fg};
}

void Controller::tick() {
  try {
    tick_steps();
  } catch (...) {  // the timer's boundary: the next tick starts afresh from the state reached so far
    util::log_current_failure("overlay", "a tick failed");
  }
}

void Controller::tick_steps() {
  const auto [game, fg] = fg_is_game();
  const bool fg_is_overlay = fg != 0 && fg == overlay_;
  bool panel = link_.panel_open();

  // leaving the game closes the panel
  if (panel && !game && !fg_is_overlay && !state_.grabbed) {
    script(SCRIPT_FORCE_CLOSE);
    link_.set_panel(false);
    panel = false;
  }
  // the window in front does not end a game: one whose process still runs stays the game
  // while the main window or anything else is in front
  const bool running = !game && link_.game_running && link_.game_running();
  link_.set_ingame(game || running);
  // while the overlay holds the focus it is in front itself: keep the game from before
  if (game && !state_.grabbed) state_.last_game_fg = fg;
  // Stays on the game while the overlay or another window is in front, so a screenshot taken from
  // the panel still shows the game.
  target_.hwnd = state_.last_game_fg;

  if (game) {
    state_.game_seen = true;
  } else if (state_.game_seen && !panel &&
             (state_.last_game_fg == 0 || !ws_.is_window(state_.last_game_fg))) {
    // The game's window is gone and the panel is closed, so the main window comes forward.
    // Clearing game_seen makes this happen once per game.
    raise_main();
    state_.game_seen = false;
    state_.last_game_fg = 0;
  }

  const bool wanted = game || panel;
  // The hotkeys are held only while a game or the panel is there, which leaves the keys to other
  // programs the rest of the time.
  if (wanted && !state_.hotkey_on) {
    ws_.register_hotkeys();
    state_.hotkey_on = true;
  } else if (!wanted && state_.hotkey_on) {
    ws_.unregister_hotkeys();
    state_.hotkey_on = false;
  }

  bool replaced = false;
  if (wanted && !target_.capturing) {
    // Picks the monitor by the last game window, else the window in front, else the overlay
    // itself.
    const WindowId basis = state_.last_game_fg ? state_.last_game_fg : fg ? fg : overlay_;
    const Rect r = ws_.monitor_rect(basis);
    // Without a change of monitor area or foreground window, the overlay is still put on top again
    // every REASSERT_TICKS ticks, in case another window has gone above it.
    ++state_.reassert_ct;
    if (!state_.last_rect || r != *state_.last_rect || fg != state_.last_fg_seen ||
        state_.reassert_ct >= REASSERT_TICKS) {
      ws_.set_topmost(overlay_, r);
      state_.last_rect = r;
      state_.reassert_ct = 0;
      replaced = true;
    }
    state_.last_fg_seen = fg;
  }

  // Applied again after each placing as well as on a change of the panel or the focus.
  const std::pair style{panel, state_.grabbed};
  if (replaced || state_.last_style != style) {
    set_interactive(panel, state_.grabbed);
    ensure_owner();
    state_.last_style = style;
  }

  if (wanted != state_.visible) {
    ws_.show_window(overlay_, wanted);
    state_.visible = wanted;
    if (wanted) {
      set_interactive(panel, state_.grabbed);
      ws_.remove_taskbar_tab(overlay_);
      ws_.set_topmost(overlay_, std::nullopt);
    }
  }

  if (panel != state_.interactive_now) {
    state_.interactive_now = panel;
    if (panel) ws_.set_topmost(overlay_, std::nullopt);
  }

  // Only an open panel can hold the focus, so closing it also gives the focus back below.
  const bool grab = panel && link_.grab_focus();
  if (grab != state_.grabbed) {
    state_.grabbed = grab;
    set_interactive(panel, state_.grabbed);
    if (grab) {
      ws_.force_foreground(overlay_);
    } else {
      // back to the game only while the overlay still holds the focus: a window brought
      // forward meanwhile (the main window, from the panel's "Back to Lumetra") keeps it
      const WindowId now = ws_.foreground_window();
      if (now == 0 || now == overlay_) ws_.force_foreground(state_.last_game_fg);
    }
  }
}

// Id 2 takes a clip; any other id toggles the panel.
void Controller::hotkey(int id) { script(id == 2 ? SCRIPT_CLIP : SCRIPT_TOGGLE); }

void Controller::run() {
  if (!start()) return;
  for (;;) {
    const auto event = ws_.next_event();
    if (event.kind == platform::WindowEvent::Quit) return;
    if (event.kind == platform::WindowEvent::Hotkey)
      hotkey(event.id);
    else
      tick();
  }
}

// Blocks until the window system reports Quit, or returns at once when there is no desktop to work
// on. windows is declared before the controller, which keeps a reference to it, and so outlives
// it.
void _overlay_control(ScriptRunner run_script) {
  auto windows = platform::open_window_system();
  if (!windows) return;
  Controller controller(*windows, std::move(run_script), current_game_names());
  controller.run();
}

}  // namespace lumetra::overlay
