#pragma once
// What is being played right now: the in-game state, the overlay panel state and the registry
// of game processes this run started. Each field is read and written whole; no consistency
// across fields is promised.
#include <optional>
#include <set>
#include <string>

#include "util/json.hpp"

namespace lumetra::ingame {

struct IngameState {
  bool in_game = false;
  std::string title;    // at most 120 characters
  std::string game_id;  // of the game last started from this program
};

// A copy of the three fields.
IngameState ingame_state();
// in_game = on; title = the given text cut to 120 characters, when one is given.
void set_ingame_state(bool on, const std::optional<std::string>& title = std::nullopt);
void set_ingame_game_id(const std::string& game_id);

bool overlay_panel_open();
// Closing the panel also drops the keyboard grab.
void set_overlay_panel(bool open);
bool overlay_grab_focus();
void set_overlay_grab(bool on);

// Records a launched game process: its executable's file name (lower case) and, with a pid,
// the id, watched so that the in-game flag clears and the main window returns when the last
// watched game has ended.
void note_game_process(const std::string& exe, int pid = 0);
// The registry's names plus the file names of every user-added program.
std::set<std::string> game_process_names();
std::set<int> game_process_pids();
// Whether a watched game process started from here still runs. While one does, it is the
// running game, whatever window is in front.
bool game_running();

// After a successful start: the after-start hooks (presence), registry, game id, in-game flag
// on with the game's title.
void _enter_ingame_for(const Json& result, const Json& game);

// Calls the focus-main hook when one is registered, ignoring its failures.
void focus_main_window();
// Brings the running game's window to the front through the focus-game hook; false without a
// hook, a known game window, or when the hook failed.
bool focus_game_window();

}  // namespace lumetra::ingame
