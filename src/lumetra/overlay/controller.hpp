#pragma once
// The in-game overlay controller: every 220 ms it decides whether a game is in front, shows
// the transparent overlay over it on the game's monitor, owns the Shift+T / Shift+R hot keys
// while they are wanted, keeps the in-game flag current (a game in front, or a watched game
// that still runs behind another window), hands the keyboard to the overlay while its panel
// wants it and back to the game afterwards, and raises the main window once the game's window
// has gone. It reaches the desktop only through a WindowSystem.
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "lumetra/overlay/names.hpp"
#include "lumetra/overlay/target.hpp"
#include "platform/window_system.hpp"

namespace lumetra::overlay {

inline constexpr const char* OVERLAY_TITLE = "Lumetra Overlay";
inline constexpr const char* MAIN_TITLE = "Lumetra";
inline constexpr int TICK_MS = 220;
inline constexpr int REASSERT_TICKS = 6;
inline constexpr const char* SCRIPT_TOGGLE = "window.toggleOverlay()";
inline constexpr const char* SCRIPT_CLIP = "window.toggleClip && window.toggleClip()";
inline constexpr const char* SCRIPT_FORCE_CLOSE =
    "window.overlayForceClose && window.overlayForceClose()";

// The in-game state of the server, as the controller reads and writes it. By default the
// program's own (lumetra::ingame).
struct IngameLink {
  std::function<bool()> panel_open;
  std::function<void(bool)> set_panel;
  std::function<bool()> grab_focus;
  std::function<void(bool)> set_ingame;
  std::function<std::set<std::string>()> process_names;
  std::function<std::set<int>()> process_pids;
  // a watched game started from here still runs (it stays the game behind any window)
  std::function<bool()> game_running;
  static IngameLink program();
};

// Runs a script in the overlay page (queued to the GUI thread, returns at once).
using ScriptRunner = std::function<void(const std::string&)>;

class Controller {
 public:
  struct State {
    bool visible = false;
    bool interactive_now = false;
    bool grabbed = false;
    bool hotkey_on = false;
    platform::WindowId last_game_fg = 0;
    std::optional<platform::Rect> last_rect;
    platform::WindowId last_fg_seen = 0;
    int reassert_ct = 0;
    std::optional<std::pair<bool, bool>> last_style;
    bool game_seen = false;
  };

  Controller(platform::WindowSystem& windows, ScriptRunner run_script, GameNames names,
             IngameLink link = IngameLink::program(), OverlayTarget& target = overlay_target());

  // Finds the overlay (80 tries, 100 ms apart), hides it click-through, raises the main
  // window and starts the tick timer. False when the overlay never appeared.
  bool start();
  // One 220 ms step; never throws (a failing step ends the tick).
  void tick();
  // Hot key id 2 toggles the clip recording, any other id the panel.
  void hotkey(int id);
  // start, then the message loop until it ends.
  void run();

  // (is a game, the foreground window)
  std::pair<bool, platform::WindowId> fg_is_game();
  const State& state() const { return state_; }
  platform::WindowId overlay() const { return overlay_; }

 private:
  platform::WindowSystem& ws_;
  ScriptRunner run_script_;
  GameNames names_;
  IngameLink link_;
  OverlayTarget& target_;
  platform::WindowId overlay_ = 0;
  State state_;

  void tick_steps();
  void set_interactive(bool interactive, bool allow_activation = false);
  void ensure_owner();
  bool raise_main();
  void script(const char* text);
};

// The controller for the program's overlay window, on the calling thread, for the rest of the
// process's life (returns when there is no desktop or no overlay window).
void _overlay_control(ScriptRunner run_script);

}  // namespace lumetra::overlay
