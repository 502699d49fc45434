// The universal layout: its tables and defaults, the stored form, overrides and the dispatch
// to the writers.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <exception>

#include "lumetra/config/config.hpp"
#include "lumetra/controllers/controllers.hpp"
#include "lumetra/controllers/writers.hpp"
#include "lumetra/emulators/config_paths.hpp"
#include "lumetra/emulators/emulators.hpp"
#include "lumetra/launch_hooks/launch_hooks.hpp"
#include "lumetra/systems/systems.hpp"
#include "platform/exe_search.hpp"
#include "util/json_access.hpp"

namespace lumetra::controllers {

namespace {

// Returns a reference, either to the argument or to a static empty object, so the argument must
// outlive the result.
const Json& object_or_empty(const Json& value) {
  static const Json empty = Json::object();
  return value.is_object() ? value : empty;
}

// A member of the wrong type reads as an empty map, which lets callers loop over it or lay it over
// another without checks. Code that must report a wrong type has to test for it first, as
// validation_error does.
const Json& member_object(const Json& record, std::string_view key) {
  return object_or_empty(util::member(record, key));
}

// base with over laid on it (over's entries win, its other keys stay).
Json laid_over(const Json& base, const Json& over) {
  // A null or empty text in over wins as well; that is how a button that has a default becomes
  // unbound. Leaving the key out keeps the value from base.
  Json out = base;
  for (auto it = over.begin(); it != over.end(); ++it) out[it.key()] = it.value();
  return out;
}

// Drops the entries whose key is not in ids: with the ids hold and press, {"hold": 8, "other": 1}
// becomes {"hold": 8}. Missing ids are not added.
template <class Ids>
Json reduced(const Json& map, const Ids& ids) {
  Json out = Json::object();
  for (auto it = map.begin(); it != map.end(); ++it)
    if (std::find(ids.begin(), ids.end(), it.key()) != ids.end()) out[it.key()] = it.value();
  return out;
}

// Written by hand, unlike MENU_IDS. An id added to RA_MENU_ACTIONS must be added here too, or save
// drops its binding.
const std::vector<std::string>& RA_MENU_IDS() {
  static const std::vector<std::string> ids{"hold", "press"};
  return ids;
}

// The consoles of the catalog (steam and other are not consoles).
std::vector<const systems::System*> catalog_consoles() {
  // The pointers lead into the catalog itself, so they are valid only while SYSTEMS() keeps its
  // elements in place.
  std::vector<const systems::System*> out;
  for (const auto& system : systems::SYSTEMS())
    if (system.id != "steam" && system.id != "other") out.push_back(&system);
  return out;
}

// Returns null for a key without a label. consoles falls back to the key itself; categories does
// not, so the keys it lists must all appear in this table.
const char* emu_label(std::string_view key) {
  static const std::pair<const char*, const char*> labels[] = {
      {"retroarch", "RetroArch"}, {"dolphin", "Dolphin"}, {"flycast_dojo", "Flycast"},
      {"pcsx2", "PCSX2"}, {"duckstation", "DuckStation"}};
  for (const auto& [k, label] : labels)
    if (key == k) return label;
  return nullptr;
}

// Feeds the writable flag of the interface lists and nothing else here. apply_all goes by
// emulator_writers(), so a change to the writers must be matched in this test.
bool writable(std::string_view key) {
  return key == "retroarch" || key == "dolphin" || key == "flycast_dojo";
}

Json per_system_of(const Json& stored) {
  Json out = Json::object();
  const Json& all = member_object(stored, "per_system");
  for (auto it = all.begin(); it != all.end(); ++it) {
    // An override that is not a map is left out, so the entries returned are objects that have
    // both a keyboard and a gamepad map, even if empty.
    if (!it.value().is_object()) continue;
    // Starting from a copy keeps the override's other members; the two binding maps are then
    // replaced by their filtered versions.
    Json override = it.value();
    override["keyboard"] = reduced(member_object(it.value(), "keyboard"), BUTTON_IDS());
    override["gamepad"] = reduced(member_object(it.value(), "gamepad"), BUTTON_IDS());
    out[it.key()] = std::move(override);
  }
  return out;
}

// Lays the stored maps over the defaults, so a button missing from an older document gets its
// default. The result has five keys whatever was stored, and resolved_for and save rely on that:
// they read it through a const [], which does not create a missing key.
Json current_of(const Json& config) {
  const Json& stored = member_object(config, "controls");
  return Json{{"keyboard", laid_over(DEFAULT_KEYBOARD(), member_object(stored, "keyboard"))},
              {"gamepad", laid_over(DEFAULT_GAMEPAD(), member_object(stored, "gamepad"))},
              {"menu", laid_over(DEFAULT_MENU(), member_object(stored, "menu"))},
              {"ra_menu", laid_over(DEFAULT_RA_MENU(), member_object(stored, "ra_menu"))},
              {"per_system", per_system_of(stored)}};
}

bool empty_value(const Json& v) { return v.is_null() || (v.is_string() && v.get<std::string>().empty()); }

// A gamepad value the interface may store: unbound, a button index, or a short text of signs
// and digits (a stick direction such as "-1"; other such texts are stored and written nowhere).
bool usable_pad_value(const Json& v) {
  if (empty_value(v)) return true;
  // Button indexes run from 0 to 63. An unsigned number too large for long long turns negative in
  // the conversion and is refused by the first test.
  if (v.is_number_integer()) return v.get<long long>() >= 0 && v.get<long long>() < 64;
  if (!v.is_string()) return false;
  const auto text = v.get<std::string>();
  // Three characters allow a sign and two digits, so "+12" passes and "+123" does not.
  if (text.size() > 3) return false;
  for (char c : text)
    if (!(c == '+' || c == '-' || (c >= '0' && c <= '9'))) return false;
  return true;
}

// Returns the first problem as a message, or an empty string. It tests values and not button ids,
// because save discards unknown ids. where is put before the button id, so an error in an override
// names its console.
std::string check_bindings(const Json& keyboard, const Json& gamepad, const std::string& where) {
  for (auto it = keyboard.begin(); it != keyboard.end(); ++it) {
    const Json& v = it.value();
    if (empty_value(v)) continue;
    if (!v.is_string() || !is_retroarch_key(v.get<std::string>()))
      return "unknown key for " + where + it.key() + ": " + v.dump();
  }
  for (auto it = gamepad.begin(); it != gamepad.end(); ++it)
    if (!usable_pad_value(it.value()))
      return "unknown gamepad input for " + where + it.key() + ": " + it.value().dump();
  return {};
}

}  // namespace

// The list of bindable inputs. Its ids decide which entries save keeps, its order is the order
// buttons_json sends, and the last text is what is_analog tests. The ids also serve as keys in
// stored documents, so renaming one loses the bindings saved under the old name.
const std::vector<Button>& BUTTONS() {
  static const std::vector<Button> buttons{
      {"up", "D-Pad Up", "dpad", "button"},
      {"down", "D-Pad Down", "dpad", "button"},
      {"left", "D-Pad Left", "dpad", "button"},
      {"right", "D-Pad Right", "dpad", "button"},
      {"a", "A", "face", "button"},
      {"b", "B", "face", "button"},
      {"x", "X", "face", "button"},
      {"y", "Y", "face", "button"},
      {"l", "L / L1", "shoulder", "button"},
      {"r", "R / R1", "shoulder", "button"},
      {"l2", "L2 / ZL", "shoulder", "button"},
      {"r2", "R2 / ZR", "shoulder", "button"},
      {"l3", "L3 (stick click)", "shoulder", "button"},
      {"r3", "R3 (stick click)", "shoulder", "button"},
      {"select", "Select / Back", "special", "button"},
      {"start", "Start", "special", "button"},
      {"lstick_up", "Left Stick Up", "lstick", "analog"},
      {"lstick_down", "Left Stick Down", "lstick", "analog"},
      {"lstick_left", "Left Stick Left", "lstick", "analog"},
      {"lstick_right", "Left Stick Right", "lstick", "analog"},
      {"cstick_up", "Right / C-Stick Up", "cstick", "analog"},
      {"cstick_down", "Right / C-Stick Down", "cstick", "analog"},
      {"cstick_left", "Right / C-Stick Left", "cstick", "analog"},
      {"cstick_right", "Right / C-Stick Right", "cstick", "analog"},
  };
  return buttons;
}

// Built from BUTTONS on first use and kept, so a new button is accepted by the filters without a
// second list to maintain.
const std::vector<std::string>& BUTTON_IDS() {
  static const std::vector<std::string> ids = [] {
    std::vector<std::string> out;
    for (const auto& b : BUTTONS()) out.emplace_back(b.id);
    return out;
  }();
  return ids;
}

// An id that is not in BUTTONS counts as not analog.
bool is_analog(std::string_view id) {
  for (const auto& b : BUTTONS())
    if (id == b.id) return std::string_view(b.kind) == "analog";
  return false;
}

// The number is the default gamepad button index, in the same numbering as DEFAULT_GAMEPAD:
// confirm has 0, which is b there, and menu has 9, which is start.
const std::vector<Action>& MENU_ACTIONS() {
  static const std::vector<Action> actions{
      {"confirm", "Confirm / Select", 0},   {"back", "Back / Cancel", 1},
      {"details", "Game details", 2},       {"settings", "Open Settings", 3},
      {"prev_page", "Previous page", 4},    {"next_page", "Next page", 5},
      {"menu", "Open menu (sidebar)", 9},   {"up", "Navigate Up", 12},
      {"down", "Navigate Down", 13},        {"left", "Navigate Left", 14},
      {"right", "Navigate Right", 15},
  };
  return actions;
}

const std::vector<std::string>& MENU_IDS() {
  static const std::vector<std::string> ids = [] {
    std::vector<std::string> out;
    for (const auto& a : MENU_ACTIONS()) out.emplace_back(a.id);
    return out;
  }();
  return ids;
}

const std::vector<Action>& RA_MENU_ACTIONS() {
  static const std::vector<Action> actions{{"hold", "Hold button", 8}, {"press", "then Press", 9}};
  return actions;
}

// Covers the 16 inputs of kind "button"; the stick directions have no default key and stay absent
// until the user binds them. Values must be names that is_retroarch_key accepts, otherwise sending
// the defaults back would fail validation.
const Json& DEFAULT_KEYBOARD() {
  static const Json map = {{"up", "up"},   {"down", "down"},  {"left", "left"}, {"right", "right"},
                           {"a", "x"},     {"b", "z"},        {"x", "s"},       {"y", "a"},
                           {"l", "q"},     {"r", "w"},        {"l2", "e"},      {"r2", "t"},
                           {"l3", "1"},    {"r3", "3"},       {"select", "rshift"},
                           {"start", "enter"}};
  return map;
}

// Numbers are button indexes, texts are a sign and an axis number: lstick_up is "-1", the negative
// side of axis 1. The axes must stay texts, because as numbers "-0" and "+0" would be the same
// value and "+3" would read as button 3.
const Json& DEFAULT_GAMEPAD() {
  static const Json map = {{"b", 0},        {"a", 1},       {"y", 2},          {"x", 3},
                           {"l", 4},        {"r", 5},       {"l2", 6},         {"r2", 7},
                           {"select", 8},   {"start", 9},   {"l3", 10},        {"r3", 11},
                           {"up", 12},      {"down", 13},   {"left", 14},      {"right", 15},
                           {"lstick_up", "-1"},  {"lstick_down", "+1"},  {"lstick_left", "-0"},
                           {"lstick_right", "+0"}, {"cstick_up", "-3"},  {"cstick_down", "+3"},
                           {"cstick_left", "-2"},  {"cstick_right", "+2"}};
  return map;
}

// Taken from MENU_ACTIONS, so the default buttons are stated in one place.
const Json& DEFAULT_MENU() {
  static const Json map = [] {
    Json m = Json::object();
    for (const auto& a : MENU_ACTIONS()) m[a.id] = a.default_button;
    return m;
  }();
  return map;
}

// Repeats the default buttons of RA_MENU_ACTIONS, so a change to one must be made in the other.
const Json& DEFAULT_RA_MENU() {
  static const Json map = {{"hold", 8}, {"press", 9}};
  return map;
}

Json buttons_json() {
  Json out = Json::array();
  // Four plain strings make a JSON array, such as ["up", "D-Pad Up", "dpad", "button"], so readers
  // depend on the positions.
  for (const auto& b : BUTTONS()) out.push_back(Json{b.id, b.label, b.group, b.kind});
  return out;
}

Json menu_actions_json() {
  Json out = Json::array();
  // Two plain strings also make an array here, ["confirm", "Confirm / Select"], and not an object
  // with one key. The default button is not sent.
  for (const auto& a : MENU_ACTIONS()) out.push_back(Json{a.id, a.label});
  return out;
}

Json ra_menu_actions_json() {
  Json out = Json::array();
  for (const auto& a : RA_MENU_ACTIONS()) out.push_back(Json{a.id, a.label});
  return out;
}

Json current() { return current_of(config::load()); }

// The layout for one console: its override is laid over the general maps button by button. If the
// general map has a as "x" and b as "z" and the override has only a as "c", the result is "c" and
// "z". An empty id, or a console without an override, gives the general layout.
Json resolved_for(std::string_view system_id) {
  const Json now = current();
  Json keyboard = now["keyboard"], gamepad = now["gamepad"];
  if (!system_id.empty()) {
    const Json& override = util::member(now["per_system"], system_id);
    if (util::truthy(override)) {
      keyboard = laid_over(keyboard, member_object(override, "keyboard"));
      gamepad = laid_over(gamepad, member_object(override, "gamepad"));
    }
  }
  return Json{{"keyboard", keyboard}, {"gamepad", gamepad}};
}

// Returns the first error found, or an empty string when the partial layout may be stored. save
// does not check values itself, so this has to run before it.
std::string validation_error(const Json& partial) {
  if (!partial.is_object()) return "bindings must be a JSON object";
  // The shapes are tested before the contents, because member_object would turn a wrong type into
  // an empty map and the mistake would go unnoticed. Null passes as if the key were absent.
  for (const char* key : {"keyboard", "gamepad", "menu", "ra_menu", "per_system"}) {
    const Json& v = util::member(partial, key);
    if (!v.is_null() && !v.is_object()) return std::string(key) + " must be a map";
  }
  if (auto error = check_bindings(member_object(partial, "keyboard"), member_object(partial, "gamepad"), "");
      !error.empty())
    return error;
  for (const char* key : {"menu", "ra_menu"}) {
    const Json& map = member_object(partial, key);
    for (auto it = map.begin(); it != map.end(); ++it)
      if (!usable_pad_value(it.value()))
        return std::string("unknown gamepad button for ") + key + " " + it.key() + ": " + it.value().dump();
  }
  const Json& per_system = member_object(partial, "per_system");
  for (auto it = per_system.begin(); it != per_system.end(); ++it) {
    // steam and other are in the catalog but are not consoles, so they cannot have an override.
    if (!systems::get(it.key()) || it.key() == "steam" || it.key() == "other")
      return "unknown console: " + it.key();
    if (!it.value().is_object() && !it.value().is_null()) return "the override of " + it.key() + " must be a map";
    for (const char* key : {"keyboard", "gamepad"}) {
      const Json& v = util::member(it.value(), key);
      if (!v.is_null() && !v.is_object()) return "the " + std::string(key) + " of " + it.key() + " must be a map";
    }
    if (auto error = check_bindings(member_object(it.value(), "keyboard"),
                                    member_object(it.value(), "gamepad"), it.key() + " ");
        !error.empty())
      return error;
  }
  return {};
}

// Lays the partial layout over the current one, stores the result and returns it. The record also
// holds the defaults in force at the time, so changing a default later does not reach a user who
// has already saved.
Json save(const Json& partial) {
  // Held from load to save so that a change made meanwhile by another holder is not overwritten.
  // config::save takes the same mutex again, which works because it is recursive.
  std::lock_guard lock(config::mutex());
  Json document = config::load();
  const Json now = current_of(document);
  Json record = Json::object();
  record["keyboard"] = reduced(laid_over(now["keyboard"], member_object(partial, "keyboard")), BUTTON_IDS());
  record["gamepad"] = reduced(laid_over(now["gamepad"], member_object(partial, "gamepad")), BUTTON_IDS());
  record["menu"] = reduced(laid_over(now["menu"], member_object(partial, "menu")), MENU_IDS());
  record["ra_menu"] = reduced(laid_over(now["ra_menu"], member_object(partial, "ra_menu")), RA_MENU_IDS());
  Json per_system = now["per_system"];
  if (partial.is_object() && partial.contains("per_system")) {
    // A given override replaces the console's earlier one as a whole, unlike the general maps,
    // which are merged. One with no known button in either map removes the entry, and consoles
    // that are not mentioned keep theirs.
    const Json& given = member_object(partial, "per_system");
    for (auto it = given.begin(); it != given.end(); ++it) {
      Json keyboard = reduced(member_object(it.value(), "keyboard"), BUTTON_IDS());
      Json gamepad = reduced(member_object(it.value(), "gamepad"), BUTTON_IDS());
      if (!keyboard.empty() || !gamepad.empty())
        per_system[it.key()] = Json{{"keyboard", keyboard}, {"gamepad", gamepad}};
      else
        per_system.erase(it.key());
    }
  }
  record["per_system"] = per_system;
  // The whole controls map is replaced, so members other than the five in record do not survive a
  // save.
  document["controls"] = record;
  config::save(document);
  return record;
}

// Returns the path only if the file exists, otherwise an empty string, which callers read as not
// installed.
std::string installed_executable(const Json& config, std::string_view emulator) {
  auto path = emulators::emulator_path(config, emulator);
  if (path.empty()) {
    std::string key(emulator);
    // Without a path under its own key, flycast_dojo is looked up as flycast; 5 is the length of
    // "_dojo". A path that is set but leads to no file does not cause this second look-up.
    if (auto at = key.find("_dojo"); at != std::string::npos) key.erase(at, 5);
    path = emulators::emulator_path(config, key);
  }
  return !path.empty() && platform::file_exists(path) ? path : std::string();
}

Json categories() {
  const Json config = config::load();
  Json out = Json::array();
  for (const char* key : {"retroarch", "dolphin", "flycast_dojo", "pcsx2", "duckstation"}) {
    std::vector<std::string> names;
    for (const auto* system : catalog_consoles())
      if (emulators::emulator_for_system(system->id) == key) names.push_back(system->name);
    // An emulator that no console is assigned to is left out of the list.
    if (names.empty()) continue;
    std::sort(names.begin(), names.end());
    out.push_back(Json{{"emulator", key},
                       {"label", emu_label(key)},
                       {"consoles", names},
                       {"writable", writable(key)},
                       {"installed", !installed_executable(config, key).empty()}});
  }
  return out;
}

Json consoles() {
  struct Row {
    std::string id, name, emulator, label;
  };
  std::vector<Row> rows;
  for (const auto* system : catalog_consoles()) {
    const auto emulator = emulators::emulator_for_system(system->id);
    const char* label = emu_label(emulator);
    rows.push_back({system->id, system->name, emulator, label ? label : emulator});
  }
  // Sorts by label, then by name, comparing bytes, so a key shown for want of a label comes after
  // the capitalised labels if it starts with a lower-case letter. Rows equal in both keep the
  // catalog order.
  std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
    return a.label != b.label ? a.label < b.label : a.name < b.name;
  });
  Json out = Json::array();
  for (const auto& row : rows)
    out.push_back(Json{{"id", row.id},
                       {"name", row.name},
                       {"emulator", row.emulator},
                       {"label", row.label},
                       {"writable", writable(row.emulator)}});
  return out;
}

// Writes one layout through each registered writer and reports the outcome per emulator. A given
// object goes to the writers as it is, without defaults under it; anything else selects the
// current general layout. Overrides of single consoles play no part here, as apply_for_emulator
// handles those.
Json apply_all(const Json& given) {
  Json record = given;
  if (!record.is_object()) {
    const Json now = current();
    record = Json{{"keyboard", now["keyboard"]}, {"gamepad", now["gamepad"]}};
  }
  const Json config = config::load();
  Json report = Json::object();
  for (const auto& [key, writer] : emulator_writers()) {
    const auto exe = installed_executable(config, key);
    if (exe.empty()) {
      report[key] = "not installed";
      continue;
    }
    // Caught inside the loop, so one emulator's failure ends up in the report and the others are
    // still written.
    try {
      report[key] = writer(record, exe) ? "written" : "not written: no configuration folder";
    } catch (const std::exception& e) {
      report[key] = std::string("error: ") + e.what();
    }
  }
  return report;
}

// The null document is not an object, so the overload above takes the current layout.
Json apply_all() { return apply_all(Json()); }

// Writes the layout of one console for one emulator, and does nothing when the emulator has no
// writer or is not installed. Standard exceptions, including those from loading the configuration,
// are logged and go no further, so they do not reach the launch hook that calls this.
void apply_for_emulator(std::string_view emulator, std::string_view system_id) {
  try {
    for (const auto& [key, writer] : emulator_writers()) {
      if (key != emulator) continue;
      const auto exe = installed_executable(config::load(), key);
      if (!exe.empty()) writer(resolved_for(system_id), exe);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "[controls] bindings for %s not written: %s\n", std::string(emulator).c_str(), e.what());
  }
}

void add_launch_hooks() {
  launch_hooks::add_before_launch("controller bindings", [](const launch_hooks::Launch& launch) {
    // These launches have no emulator whose bindings could be written.
    if (launch.emulator.empty() || launch.emulator == "steam" || launch.emulator == "exe") return;
    // Done again before each such launch, because the override depends on the console being
    // started and one emulator can serve several.
    apply_for_emulator(launch.emulator, launch.system);
  });
}

}  // namespace lumetra::controllers
