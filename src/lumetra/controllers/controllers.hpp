#pragma once
// Universal controller bindings: one RetroPad-style layout of 24 inputs, bound once to keys and
// gamepad inputs, with per-console overrides, carried into every emulator that has a writer.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.hpp"

namespace lumetra::controllers {

struct Button {
  const char* id;
  const char* label;
  const char* group;  // dpad, face, shoulder, special, lstick, cstick
  const char* kind;   // button, analog
};
// The 24 inputs in their fixed order (also the order writers emit keys in).
const std::vector<Button>& BUTTONS();
const std::vector<std::string>& BUTTON_IDS();
bool is_analog(std::string_view id);  // ANALOG_IDS

struct Action {
  const char* id;
  const char* label;
  int default_button;
};
const std::vector<Action>& MENU_ACTIONS();
const std::vector<std::string>& MENU_IDS();
const std::vector<Action>& RA_MENU_ACTIONS();  // hold, press

const Json& DEFAULT_KEYBOARD();
const Json& DEFAULT_GAMEPAD();
const Json& DEFAULT_MENU();
const Json& DEFAULT_RA_MENU();

// The tables as the interface receives them: lists of [id, label, group, kind] / [id, label].
Json buttons_json();
Json menu_actions_json();
Json ra_menu_actions_json();

// The stored layout with defaults filled in: keyboard, gamepad, menu, ra_menu, per_system.
Json current();
// The binding record (keyboard, gamepad) for a console: the global layout with its override
// laid over it. An empty id takes the global layout.
Json resolved_for(std::string_view system_id);
// Merges a partial record into the stored one and saves; returns the saved record.
Json save(const Json& partial);
// Emulator groups for the settings screen.
Json categories();
// Consoles that can take an override, sorted by emulator label, then name.
Json consoles();
// Writes a binding record (or the stored global layout when null) into every emulator with a
// writer: emulator key -> "written", "not installed", "not written: …" or "error: …".
Json apply_all(const Json& record);
Json apply_all();
// Writes the console's bindings into one emulator before it starts. Never throws.
void apply_for_emulator(std::string_view emulator, std::string_view system_id);

// Checks a body's binding values before they are stored: empty when they are usable, else a
// text that says which value is wrong.
std::string validation_error(const Json& partial);

// The executable of an emulator as the bindings find it: its emulator_paths entry, or the entry
// under the key without "_dojo"; empty when neither is set or the file is missing.
std::string installed_executable(const Json& config, std::string_view emulator);

// Joins launching: the bindings are written into the emulator before each game starts.
void add_launch_hooks();

}  // namespace lumetra::controllers
