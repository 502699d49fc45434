#pragma once
// Where features join the starting and the end of a game without launching knowing them:
// hooks run before every launch (cloud restore, controller bindings, display settings…), once
// a game has started (presence) and after every game's process ends (play time, cloud
// backup…). Hooks run in the order they
// were added; one that fails is logged with its name and the others still run.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "util/json.hpp"

namespace lumetra::launch_hooks {

// A game about to start.
struct Launch {
  const Json& game;       // the library's record
  std::string game_id;
  std::string system;     // the game's system id; empty for Steam games and programs
  std::string emulator;   // "retroarch", "dolphin", …; "steam" or "exe" for those launchers
};

// A game that has started (a launch, a netplay host or join).
struct Started {
  const Json& game;       // the library's record
  std::string game_id;
  std::string system;     // the game's system id; empty for Steam games and programs
};

// A game whose process has ended.
struct Exit {
  std::string game_id;
  const Json& game;       // the record as the library holds it now; null when it is gone
  std::int64_t seconds;   // how long it ran
  bool counted;           // it ran long enough to count as play
};

using BeforeLaunch = std::function<void(const Launch&)>;
using AfterStart = std::function<void(const Started&)>;
using AfterExit = std::function<void(const Exit&)>;

// Adds a hook under a name; adding one under a name already taken replaces that hook in its
// place.
void add_before_launch(const std::string& name, BeforeLaunch hook);
void add_after_start(const std::string& name, AfterStart hook);
void add_after_exit(const std::string& name, AfterExit hook);
// Removes the hooks of that name (every kind).
void remove(std::string_view name);

// Runs the hooks of each kind, in order. Never throws.
void run_before_launch(const Launch& launch);
void run_after_start(const Started& started);
void run_after_exit(const Exit& exit);

}  // namespace lumetra::launch_hooks
