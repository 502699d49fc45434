// The RetroArch, Dolphin and Flycast Dojo binding writers.
#include "lumetra/controllers/writers.hpp"

#include <nlohmann/json.hpp>

#include <cmath>
#include <set>

#include "lumetra/controllers/controllers.hpp"
#include "lumetra/emulators/core_info.hpp"
#include "lumetra/emulators/emulators.hpp"
#include "lumetra/gamepads/gamepads.hpp"
#include "platform/profile.hpp"

namespace lumetra::controllers {

namespace fs = std::filesystem;

namespace {

// RetroArch's key names (its input_config_key_map, plus single letters).
const std::set<std::string, std::less<>>& ra_keys() {
  // Built once, on first use. The transparent std::less<> lets callers look up a string_view
  // without making a string.
  static const std::set<std::string, std::less<>> keys = [] {
    std::set<std::string, std::less<>> k{
        "left", "right", "up", "down", "enter", "kp_enter", "tab", "insert", "del", "end", "home",
        "rshift", "shift", "ctrl", "alt", "space", "escape", "add", "subtract", "kp_plus",
        "kp_minus", "pageup", "pagedown", "period", "capslock", "numlock", "backspace",
        "multiply", "divide", "print_screen", "scroll_lock", "tilde", "backquote", "pause",
        "quote", "comma", "minus", "slash", "semicolon", "equals", "leftbracket", "backslash",
        "rightbracket", "kp_period", "kp_equals", "rctrl", "ralt", "caret", "underscore",
        "exclaim", "quotedbl", "hash", "dollar", "ampersand", "leftparen", "rightparen",
        "asterisk", "plus", "colon", "less", "greater", "question", "at", "rmeta", "lmeta",
        "lsuper", "rsuper", "mode", "compose", "help", "sysreq", "break", "menu", "power", "euro",
        "undo", "clear", "nul"};
    for (int i = 1; i <= 15; ++i) k.insert("f" + std::to_string(i));
    // Digits are stored only with their prefixes, so is_retroarch_key and retroarch_key_name must
    // handle a bare "5" themselves.
    for (char c = '0'; c <= '9'; ++c) {
      k.insert(std::string("num") + c);
      k.insert(std::string("keypad") + c);
    }
    for (char c = 'a'; c <= 'z'; ++c) k.insert(std::string(1, c));
    return k;
  }();
  return keys;
}

// The standard gamepad's button index of a value: integers (and whole floats) only.
std::optional<int> pad_index(const Json& value) {
  if (value.is_number_integer()) return value.get<int>();
  if (value.is_number_float()) {
    const double d = value.get<double>();
    // 6.0 gives 6, while 6.5 is refused. The limit keeps the cast within int, and NaN fails the
    // first test. Negative results are possible, so the lookup tables check the range.
    if (std::floor(d) == d && std::abs(d) < 1e6) return static_cast<int>(d);
  }
  return std::nullopt;
}

// A stick direction of the standard gamepad: "+N" or "-N" with N 0-3.
bool is_axis_text(const std::string& text) {
  // "-1" passes; "1" has no sign and "+4" is beyond the last stick axis, so both fail.
  return text.size() == 2 && (text[0] == '+' || text[0] == '-') && text[1] >= '0' && text[1] <= '3';
}

// Numbers lose nothing but gain no plus sign: 1 becomes "1", which is no stick direction, while -1
// becomes "-1" and reads like the stored text. Other kinds of value give an empty text.
std::string value_text(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (auto i = pad_index(value)) return std::to_string(*i);
  return {};
}

// A key missing from the record counts as unbound too, because entry returns null for it.
bool unbound(const Json& value) {
  return value.is_null() || (value.is_string() && value.get<std::string>().empty());
}

// Returns a reference into the map, or to one shared null when the map is no object or lacks the
// key. The map must therefore outlive the result, and lookups can be chained without checks.
const Json& entry(const Json& map, const std::string& key) {
  static const Json none;
  if (!map.is_object()) return none;
  auto it = map.find(key);
  return it == map.end() ? none : *it;
}

// Gives nullptr for inputs that are not stick directions; retroarch_settings then uses the input's
// own id in the setting name.
const char* ANALOG_RA(std::string_view id) {
  static const std::pair<const char*, const char*> names[] = {
      {"lstick_up", "l_y_minus"},  {"lstick_down", "l_y_plus"},  {"lstick_left", "l_x_minus"},
      {"lstick_right", "l_x_plus"}, {"cstick_up", "r_y_minus"}, {"cstick_down", "r_y_plus"},
      {"cstick_left", "r_x_minus"}, {"cstick_right", "r_x_plus"}};
  for (const auto& [input, name] : names)
    if (id == input) return name;
  return nullptr;
}

// Turns standard gamepad positions into SDL button numbers, for example 4 (left shoulder) into 9
// and 12 (pad up) into 11. Positions 6 and 7 are triggers, which SDL reports as axes, so they have
// no button number.
std::optional<int> PAD_TO_SDL_ENUM(int index) {
  static const int table[16] = {0, 1, 2, 3, 9, 10, -1, -1, 4, 6, 7, 8, 11, 12, 13, 14};
  if (index < 0 || index > 15 || table[index] < 0) return std::nullopt;
  return table[index];
}

// Unlike the SDL tables, this one has names for the triggers at 6 and 7, so they can be bound like
// buttons.
const char* PAD_TO_DOLPHIN(int index) {
  static const char* names[16] = {"Button A", "Button B", "Button X", "Button Y",
                                  "Shoulder L", "Shoulder R", "Trigger L", "Trigger R",
                                  "Back", "Start", "Thumb L", "Thumb R",
                                  "Pad N", "Pad S", "Pad W", "Pad E"};
  return index >= 0 && index <= 15 ? names[index] : nullptr;
}

// The vertical sign flips: up is negative on the standard gamepad but positive in Dolphin, so "-1"
// becomes "Left Y+". Horizontal directions keep their sign.
const char* AXIS_TO_DOLPHIN(const std::string& text) {
  static const std::pair<const char*, const char*> names[] = {
      {"-0", "Left X-"},  {"+0", "Left X+"},  {"-1", "Left Y+"},  {"+1", "Left Y-"},
      {"-2", "Right X-"}, {"+2", "Right X+"}, {"-3", "Right Y+"}, {"+3", "Right Y-"}};
  for (const auto& [value, name] : names)
    if (text == value) return name;
  return nullptr;
}

// Dolphin reads the value as an expression, where a name with spaces or signs needs backticks:
// "Button A" is quoted, while Start stays bare. The name must not be null, so callers test it
// first.
std::string dolphin_value(const char* name) {
  const std::string text = name;
  return text == "Back" || text == "Start" ? text : "`" + text + "`";
}

// Positions 6 and 7 have no name here, so flycast_pad_lines writes no line for an input bound to a
// trigger.
const char* PAD_TO_SDL(int index) {
  static const char* names[16] = {"a", "b", "x", "y", "leftshoulder", "rightshoulder", nullptr, nullptr,
                                  "back", "start", "leftstick", "rightstick",
                                  "dpup", "dpdown", "dpleft", "dpright"};
  return index >= 0 && index <= 15 ? names[index] : nullptr;
}

// Gives USB keyboard scan codes: "c" is 4 + 2 = 6 and "5" is 30 + 4 = 34. Zero follows nine in
// that order, so it needs its own case. A key outside the list, such as "f1", gives nullopt and
// gets no line.
std::optional<int> KB_TO_SDL_SCAN(const std::string& key) {
  if (key.size() == 1 && key[0] >= 'a' && key[0] <= 'z') return 4 + (key[0] - 'a');
  if (key.size() == 1 && key[0] >= '1' && key[0] <= '9') return 30 + (key[0] - '1');
  if (key == "0") return 39;
  static const std::pair<const char*, int> named[] = {
      {"enter", 40}, {"escape", 41}, {"backspace", 42}, {"tab", 43}, {"space", 44},
      {"right", 79}, {"left", 80},   {"down", 81},      {"up", 82},  {"ctrl", 224},
      {"shift", 225}, {"alt", 226},  {"rshift", 229}};
  for (const auto& [name, code] : named)
    if (key == name) return code;
  return std::nullopt;
}

// Shared by the pad and keyboard profiles, so both cover the same inputs in the same order. Inputs
// that are not listed, such as the sticks, get no line in either profile.
const std::pair<const char*, const char*> DC_BTN[] = {
    {"a", "btn_a"},   {"b", "btn_b"},   {"x", "btn_x"},   {"y", "btn_y"},
    {"start", "btn_start"},  {"up", "btn_dpad1_up"},  {"down", "btn_dpad1_down"},
    {"left", "btn_dpad1_left"}, {"right", "btn_dpad1_right"}, {"l", "btn_trigger_left"},
    {"r", "btn_trigger_right"}};

// Keeps the characters a device name may carry into an INI value.
std::string clean_device(const std::string& name) {
  // The unsigned cast matters where char is signed: without it, the bytes of non-ASCII letters
  // would be negative and be dropped. Removing control characters also keeps check_text from
  // refusing the device name later.
  std::string out;
  for (char c : name)
    if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f) out += c;
  return out;
}

}  // namespace

bool is_retroarch_key(std::string_view key) {
  if (key.size() == 1 && key[0] >= '0' && key[0] <= '9') return true;
  return ra_keys().count(key) > 0;
}

// "5" gives "num5" and "enter" stays as it is. The empty result for an unknown key makes
// retroarch_settings leave that key's line out.
std::string retroarch_key_name(std::string_view key) {
  if (key.size() == 1 && key[0] >= '0' && key[0] <= '9') return "num" + std::string(key);
  return ra_keys().count(key) ? std::string(key) : std::string();
}

std::vector<fs::path> _retroarch_cfg_paths(const fs::path& exe) {
  std::vector<fs::path> out;
  for (const auto& file : platform::retroarch_binding_cfgs(platform::current_profile(), exe,
                                                           platform::process_env))
    out.push_back(file.path);
  return out;
}

// A stick direction must be a signed axis text: "-1" gives ("axis", "-1"). Other inputs need a pad
// position: 3 gives ("btn", "3"), and 20 gives nullopt.
std::optional<std::pair<std::string, std::string>> _ra_pad_bind(std::string_view input_id,
                                                                const Json& value) {
  if (is_analog(input_id)) {
    auto text = value_text(value);
    if (!is_axis_text(text)) return std::nullopt;
    return std::pair<std::string, std::string>{"axis", text};
  }
  const auto index = pad_index(value);
  if (!index) return std::nullopt;
  // The triggers are handled before the table lookup because they are axes 4 and 5 in SDL, and
  // PAD_TO_SDL_ENUM has no entry for them.
  if (*index == 6) return std::pair<std::string, std::string>{"axis", "+4"};
  if (*index == 7) return std::pair<std::string, std::string>{"axis", "+5"};
  if (auto sdl = PAD_TO_SDL_ENUM(*index))
    return std::pair<std::string, std::string>{"btn", std::to_string(*sdl)};
  return std::nullopt;
}

IniPairs retroarch_settings(const Json& record) {
  // The pad values below use SDL numbering, so the sdl2 driver has to be set along with them. With
  // another driver the same numbers could mean other buttons.
  IniPairs settings{{"input_player1_joypad_index", "0"},
                    {"input_player1_analog_dpad_mode", "1"},
                    {"input_joypad_driver", "sdl2"},
                    {"input_autodetect_enable", "false"}};
  const Json& keyboard = entry(record, "keyboard");
  const Json& gamepad = entry(record, "gamepad");
  // an input that changes kind, or loses its binding, must not keep its old line: RetroArch
  // would read both and one press would act as two inputs
  const auto pad_lines = [&](const std::string& prefix, std::string_view id, const Json& value,
                             bool clear_when_unbound) {
    if (unbound(value)) {
      // Player inputs are cleared explicitly. The two hot keys pass false, so an unbound hot key
      // adds no lines at all.
      if (clear_when_unbound) {
        settings.emplace_back(prefix + "_btn", "nul");
        settings.emplace_back(prefix + "_axis", "nul");
      }
      return;
    }
    // Writes both kinds of line: a hold value of 6 gives input_enable_hotkey_axis "+4" and
    // input_enable_hotkey_btn "nul". A value that cannot be converted adds neither line.
    if (auto bind = _ra_pad_bind(id, value)) {
      settings.emplace_back(prefix + "_" + bind->first, bind->second);
      settings.emplace_back(prefix + (bind->first == "btn" ? "_axis" : "_btn"), "nul");
    }
  };
  for (const auto& button : BUTTONS()) {
    const std::string id = button.id;
    const char* ra = ANALOG_RA(id);
    // "lstick_up" becomes input_player1_l_y_minus, while "a" becomes input_player1_a.
    const std::string name = "input_player1_" + std::string(ra ? ra : button.id);
    const Json& key = entry(keyboard, id);
    if (unbound(key)) {
      settings.emplace_back(name, "nul");
    } else if (key.is_string()) {
      // An unknown key name is skipped rather than written as "nul", so only a really unbound
      // input clears its key.
      if (auto ra_key = retroarch_key_name(key.get<std::string>()); !ra_key.empty())
        settings.emplace_back(name, ra_key);
    }
    pad_lines(name, id, entry(gamepad, id), true);
  }
  // A record with just keyboard and gamepad gets no hot-key lines. The contains test is required,
  // as operator[] on a const object must not be used with a missing key.
  if (record.is_object() && record.contains("ra_menu")) {
    const Json& ra_menu = record["ra_menu"];
    pad_lines("input_enable_hotkey", "", entry(ra_menu, "hold"), false);
    pad_lines("input_menu_toggle", "", entry(ra_menu, "press"), false);
  }
  return settings;
}

// The settings are worked out once and applied to each file in the list. The result is false when
// every file was skipped or the list is empty.
bool _write_retroarch(const Json& record, const fs::path& exe) {
  const auto settings = retroarch_settings(record);
  bool written = false;
  std::lock_guard lock(emulators::emulator_files_mutex());
  for (const auto& file : platform::retroarch_binding_cfgs(platform::current_profile(), exe,
                                                           platform::process_env)) {
    std::error_code ec;
    // Without create_folder, a file counts only if its folder is already there, so no new folder
    // appears for a configuration that is not in use.
    if (!file.create_folder && !fs::is_directory(file.path.parent_path(), ec)) continue;
    // Seeding comes first so that the bindings are applied last, on top of whatever it leaves in
    // the file.
    emulators::seed_retroarch_cfg(file.path);
    emulators::_update_cfg(file.path, settings);
    written = true;
  }
  return written;
}

IniPairs dolphin_pad_keys(const Json& record, const std::string& device) {
  const Json& gamepad = entry(record, "gamepad");
  // Takes the first source that resolves to a Dolphin name and passes over unbound or unknown
  // ones. With r at 5 and r2 at 7, Z becomes `Shoulder R` and the right trigger `Trigger R`; with
  // r2 unbound, both use `Shoulder R`.
  const auto digital = [&](std::initializer_list<const char*> sources) -> std::string {
    for (const char* id : sources) {
      const auto index = pad_index(entry(gamepad, id));
      if (const char* name = index ? PAD_TO_DOLPHIN(*index) : nullptr) return dolphin_value(name);
    }
    return {};
  };
  const auto analog = [&](const char* id) -> std::string {
    const char* name = AXIS_TO_DOLPHIN(value_text(entry(gamepad, id)));
    return name ? dolphin_value(name) : std::string();
  };
  IniPairs keys{{"Device", clean_device(device)},
                {"Buttons/A", digital({"a"})},
                {"Buttons/B", digital({"b"})},
                {"Buttons/X", digital({"x"})},
                {"Buttons/Y", digital({"y"})},
                {"Buttons/Z", digital({"r", "r2"})},
                {"Buttons/Start", digital({"start"})},
                {"Main Stick/Up", analog("lstick_up")},
                {"Main Stick/Down", analog("lstick_down")},
                {"Main Stick/Left", analog("lstick_left")},
                {"Main Stick/Right", analog("lstick_right")},
                {"C-Stick/Up", analog("cstick_up")},
                {"C-Stick/Down", analog("cstick_down")},
                {"C-Stick/Left", analog("cstick_left")},
                {"C-Stick/Right", analog("cstick_right")},
                {"Triggers/L", digital({"l2", "l"})},
                {"Triggers/R", digital({"r2", "r"})},
                {"D-Pad/Up", digital({"up"})},
                {"D-Pad/Down", digital({"down"})},
                {"D-Pad/Left", digital({"left"})},
                {"D-Pad/Right", digital({"right"})}};
  IniPairs out;
  // Drops keys without a value. As _write_dolphin replaces [GCPad1] whole, an input that lost its
  // binding disappears from the file instead of keeping its old line.
  for (auto& kv : keys)
    if (!kv.second.empty()) out.push_back(std::move(kv));
  return out;
}

fs::path _dolphin_config_dir(const fs::path& exe) {
  return platform::dolphin_config_dir(platform::current_profile(), exe, platform::process_env);
}

fs::path flycast_config_dir(const fs::path& exe) {
  return platform::flycast_config_dir(platform::current_profile(), exe, platform::process_env);
}

bool _write_dolphin(const Json& record, const fs::path& exe, const platform::GamepadOps& pads) {
  std::string device = "XInput/0/Gamepad";
  // without a pad found, the first XInput pad is Dolphin's own default
  if (auto found = gamepads::dolphin_device(pads)) device = *found;

  // The pad lookup and the conversion are done before the lock, so it is held only for the file
  // edits.
  const auto keys = dolphin_pad_keys(record, device);
  const auto dir = _dolphin_config_dir(exe);
  // Covers all the edits below as one step. The INI editors lock the same mutex again on this
  // thread, so it must be recursive.
  std::lock_guard lock(emulators::emulator_files_mutex());
  // The pad section belongs wholly to the bindings and is replaced. The edits after it merge
  // single keys, so other settings in those sections stay.
  _update_ini_section(dir / "GCPadNew.ini", "GCPad1", keys);
  _set_ini_keys(dir / "Dolphin.ini", "Core", {{"SIDevice0", "6"}});
  _set_ini_keys(dir / "Dolphin.ini", "Display",
                {{"Fullscreen", "True"}, {"FullscreenDisplayRes", "Auto"}, {"RenderToMain", "False"}});
  _set_ini_keys(dir / "GFX.ini", "Settings", {{"BorderlessFullscreen", "True"}});
  // Failures leave as exceptions from the editors, so reaching this point means that every edit
  // was written.
  return true;
}

// Builds the complete profile, so nothing from an earlier file is carried over. With "a" at
// position 0 it adds "btn_a = a"; inputs without a usable position are left out.
std::vector<std::string> flycast_pad_lines(const Json& record) {
  std::vector<std::string> lines{"[emulator]", "mapping_name = Lumetra", "dead_zone = 10", "",
                                 "[dreamcast]"};
  const Json& gamepad = entry(record, "gamepad");
  for (const auto& [input, button] : DC_BTN) {
    const auto index = pad_index(entry(gamepad, input));
    if (const char* name = index ? PAD_TO_SDL(*index) : nullptr)
      lines.push_back(std::string(button) + " = " + name);
  }
  return lines;
}

// Writes scan codes where the pad profile writes names: "start" on the enter key gives "btn_start
// = 40". Values that are not text, null included, are skipped.
std::vector<std::string> flycast_keyboard_lines(const Json& record) {
  std::vector<std::string> lines{"[emulator]", "mapping_name = Keyboard", "", "[dreamcast]"};
  const Json& keyboard = entry(record, "keyboard");
  for (const auto& [input, button] : DC_BTN) {
    const Json& key = entry(keyboard, input);
    if (!key.is_string()) continue;
    if (auto code = KB_TO_SDL_SCAN(key.get<std::string>()))
      lines.push_back(std::string(button) + " = " + std::to_string(*code));
  }
  return lines;
}

// Replaces both profiles without reading them, and the mappings folder is created on the way. If
// the second write throws, the first file has already been replaced.
bool _write_flycast(const Json& record, const fs::path& exe) {
  const auto dir = flycast_config_dir(exe) / "mappings";
  std::lock_guard lock(emulators::emulator_files_mutex());
  write_emulator_lines(dir / "SDL_Lumetra.cfg", flycast_pad_lines(record));
  write_emulator_lines(dir / "SDL_Keyboard.cfg", flycast_keyboard_lines(record));
  return true;
}

// Lambdas give the writers one common signature. _write_dolphin needs this because its default
// pads argument is filled in only at a direct call, not through a function pointer.
const std::vector<std::pair<std::string, Writer>>& emulator_writers() {
  static const std::vector<std::pair<std::string, Writer>> writers{
      {"retroarch", [](const Json& r, const fs::path& exe) { return _write_retroarch(r, exe); }},
      {"dolphin", [](const Json& r, const fs::path& exe) { return _write_dolphin(r, exe); }},
      {"flycast_dojo", [](const Json& r, const fs::path& exe) { return _write_flycast(r, exe); }},
  };
  return writers;
}

}  // namespace lumetra::controllers
