#pragma once
// Putting the machine to sleep, restarting it and shutting it down, where the system lets
// this user do so. On Linux through logind (busctl, or the program LUMETRA_BUSCTL names), on
// Windows through SetSuspendState and ExitWindowsEx.
#include <string>

namespace lumetra::platform {

enum class PowerAction { sleep, restart, shut_down };

// What the system allows now; an action that would need the user to authenticate counts as
// allowed (the system asks).
struct PowerAbilities {
  bool sleep = false;
  bool restart = false;
  bool shut_down = false;
};
PowerAbilities power_abilities();

// Asks the system to do it; the system's words when it refuses, empty when it accepted.
std::string power_action(PowerAction action);

}  // namespace lumetra::platform
