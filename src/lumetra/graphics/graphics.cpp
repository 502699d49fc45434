/*
 * Keeps display settings per console and turns them into configuration for the emulator that runs
 * it. Stored values from the configuration's "graphics" entry are laid over the defaults of the
 * console's target, and those defaults also decide which keys count. validation_error checks input
 * against the option lists that current hands out; save stores the settings and calls apply, which
 * writes a RetroArch fragment, Dolphin's GFX.ini or Flycast's emu.cfg. At launch, ra_launch_args
 * passes the fragment and shader to RetroArch, after a hook can refresh its global display keys.
 */
#include "lumetra/graphics/graphics.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <stdexcept>

#include "lumetra/config/config.hpp"
#include "lumetra/controllers/writers.hpp"
#include "lumetra/emulators/config_paths.hpp"
#include "lumetra/emulators/core_info.hpp"
#include "lumetra/emulators/emulators.hpp"
#include "lumetra/launch_hooks/launch_hooks.hpp"
#include "lumetra/systems/systems.hpp"
#include "platform/display.hpp"
#include "platform/exe_search.hpp"
#include "platform/profile.hpp"
#include "util/json_access.hpp"
#include "util/paths.hpp"

namespace lumetra::graphics {

namespace fs = std::filesystem;

namespace {

// The id is what gets stored and compared, as a string even when it looks like a number; the label
// is for display.
struct Option {
  const char* id;
  const char* label;
};
using Options = std::vector<Option>;

// These ids are not RetroArch values; apply translates them into its aspect-ratio keys.
const Options& ASPECTS() {
  static const Options o{{"core", "Core provided"}, {"4:3", "4:3"}, {"16:9", "16:9"}};
  return o;
}
// defaults_for repeats these three rates, so a rate added here must be added there before a
// matching monitor gets it as its default.
const Options& RA_REFRESH() {
  static const Options o{{"60", "60 Hz"}, {"120", "120 Hz"}, {"144", "144 Hz"}};
  return o;
}
// The id is the multiplier of 640×528 and is written unchanged to InternalResolution: "3" means
// 1920×1584.
const Options& DOLPHIN_RES() {
  static const Options o{{"1", "1\u00d7 (640\u00d7528)"},   {"2", "2\u00d7 (1280\u00d71056)"},
                         {"3", "3\u00d7 (1920\u00d71584)"}, {"4", "4\u00d7 (2560\u00d72112)"},
                         {"5", "5\u00d7 (3200\u00d72640)"}, {"6", "6\u00d7 (3840\u00d73168)"},
                         {"8", "8\u00d7 (5120\u00d74224)"}};
  return o;
}
const Options& DOLPHIN_AA() {
  static const Options o{{"0", "None"}, {"2", "2\u00d7 MSAA"}, {"4", "4\u00d7 MSAA"}, {"8", "8\u00d7 MSAA"}};
  return o;
}
// The id is an exponent of two, not the factor shown: "3" stands for 2^3, or 8×.
const Options& DOLPHIN_ANISO() {
  static const Options o{{"0", "1\u00d7"}, {"1", "2\u00d7"}, {"2", "4\u00d7"}, {"3", "8\u00d7"}, {"4", "16\u00d7"}};
  return o;
}
// The id is the picture height in lines, not the multiplier: 3 × 480 gives "1440".
const Options& FLYCAST_RES() {
  static const Options o{{"480", "Native (480p)"}, {"960", "2\u00d7 (960p)"},
                         {"1440", "3\u00d7 (1440p)"}, {"1920", "4\u00d7 (1920p)"}};
  return o;
}

// Pairs of label and bare file name. available_shaders looks up the folder of each file and offers
// those it finds, in this order.
const std::vector<std::pair<const char*, const char*>>& CURATED_SHADERS() {
  static const std::vector<std::pair<const char*, const char*>> s{
      {"Sharp (pixel-perfect)", "sharp-bilinear.slangp"},
      {"Sharp + scanlines", "sharp-bilinear-scanlines.slangp"},
      {"CRT \u2014 Aperture", "crt-aperture.slangp"},
      {"CRT \u2014 Geom", "crt-geom.slangp"},
      {"CRT \u2014 Lottes", "crt-lottes.slangp"},
      {"CRT \u2014 EasyMode", "crt-easymode.slangp"},
      {"CRT \u2014 Hyllian", "crt-hyllian.slangp"},
      {"CRT \u2014 Royale", "crt-royale.slangp"},
      {"CRT \u2014 Mattias", "crt-mattias.slangp"},
      {"CRT \u2014 zfast (light)", "zfast_crt.slangp"},
      {"Scanlines", "scanline.slangp"},
      {"Handheld \u2014 LCD grid", "lcd-grid-v2.slangp"},
      {"Handheld \u2014 GBA color", "gba-color.slangp"},
      {"Handheld \u2014 GBC color", "gbc-color.slangp"},
      {"Handheld \u2014 DMG", "dmg.slangp"},
      {"Upscale \u2014 xBRZ", "xbrz-freescale.slangp"},
      {"Upscale \u2014 ScaleFX", "scalefx.slangp"},
  };
  return s;
}

Json options_json(const Options& options) {
  Json out = Json::array();
  for (const auto& o : options) out.push_back(Json{{"id", o.id}, {"label", o.label}});
  return out;
}

// A JSON number does not match, even if its digits do: 60 is refused where "60" is accepted.
bool in(const Options& options, const Json& value) {
  if (!value.is_string()) return false;
  const auto text = value.get<std::string>();
  return std::any_of(options.begin(), options.end(), [&](const Option& o) { return text == o.id; });
}

// The option list a setting's value must come from; nullptr for the others.
const Options* vocabulary(const std::string& target, const std::string& key) {
  // The same key can have different lists: "resolution" accepts "960" for Flycast but "2" for
  // Dolphin.
  if (target == "retroarch") {
    if (key == "aspect") return &ASPECTS();
    if (key == "refresh") return &RA_REFRESH();
  } else if (target == "dolphin") {
    if (key == "resolution") return &DOLPHIN_RES();
    if (key == "aa") return &DOLPHIN_AA();
    if (key == "aniso") return &DOLPHIN_ANISO();
  } else if (target == "flycast") {
    if (key == "resolution") return &FLYCAST_RES();
  }
  return nullptr;
}

// A shader id names a preset below the root: relative, no "..", no characters that could end a
// command-line argument or a configuration value.
bool valid_shader_id(const std::string& id) {
  // Empty is the valid choice of no shader.
  if (id.empty()) return true;
  if (id.size() > 400 || id.front() == '/' || id.front() == '\\') return false;
  // The length test comes first because size() - 7 would wrap around for a shorter id.
  if (id.size() < 7 || id.substr(id.size() - 7) != ".slangp") return false;
  // The cast keeps UTF-8 bytes from 0x80 up from looking negative and so falling below 0x20.
  // Refusing ':' also rules out drive letters.
  for (char c : id)
    if (static_cast<unsigned char>(c) < 0x20 || c == '"' || c == ':' || c == '\\') return false;
  // Checks the id one folder at a time: "crt/../x.slangp" fails at "..", "crt//x.slangp" at the
  // empty part. After the last part start becomes size() + 1, which ends the loop.
  std::size_t start = 0;
  while (start <= id.size()) {
    auto end = id.find('/', start);
    if (end == std::string::npos) end = id.size();
    const auto part = id.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") return false;
    start = end + 1;
  }
  return true;
}

// For nullptr, current shows the key itself.
const char* standalone_label(const std::string& key) {
  if (key == "duckstation") return "DuckStation";
  if (key == "pcsx2") return "PCSX2";
  if (key == "ppsspp") return "PPSSPP";
  return nullptr;
}

// The standalone emulator that runs a console outside these settings (PlayStation in
// DuckStation, PS2 in PCSX2, or an override's own program), or empty.
std::string standalone_emulator(std::string_view console_id, const Json& config) {
  const Json override = emulators::system_override(config, console_id);
  const auto key = util::text_member(override, "emulator");
  // An override decides alone: one that names RetroArch, Dolphin or Flycast gives empty even for a
  // PS2 console, without a look at the native emulator.
  if (!key.empty()) return key == "retroarch" || key == "dolphin" || key == "flycast_dojo" ? "" : key;
  const auto native = emulators::native_emulator(console_id);
  // A native emulator without a known path does not count, so the console is then treated as
  // RetroArch's.
  if (!native.empty() && !emulators::emulator_path(config, native).empty()) return native;
  return {};
}

// For example 144 becomes "144.000000"; the buffer has room for the longest int written this way.
std::string format_rate(int hz) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.6f", static_cast<double>(hz));
  return buf;
}

bool all_digits(const std::string& text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Null stands for both a missing and a malformed entry, so callers need just the is_object test.
Json stored_entry(const Json& config, std::string_view console_id) {
  const Json& all = util::member(config, "graphics");
  const Json& entry = util::member(all, console_id);
  return entry.is_object() ? entry : Json();
}

// The target's defaults act as the filter: a stored "aa" from Dolphin is ignored once the
// console's target is RetroArch. Values are copied unchecked, so a hand-edited document can still
// bring in a wrong type or an unknown option.
Json settings_of(std::string_view console_id, const Json& config) {
  const auto target = _target(console_id, config);
  Json settings = defaults_for(target);
  const Json stored = stored_entry(config, console_id);
  if (stored.is_object())
    for (auto it = stored.begin(); it != stored.end(); ++it)
      if (settings.contains(it.key())) settings[it.key()] = it.value();
  return settings;
}

// A value from outside the setting's vocabulary (an older or hand-edited document) is written
// as the default.
std::string checked(const Json& settings, const Json& defaults, const std::string& target,
                    const std::string& key) {
  // The key must be present in both objects, since operator[] on a const Json cannot add it.
  // Settings from settings_of meet this because they start as a copy of the same target's
  // defaults.
  const Json& value = settings[key];
  if (const Options* options = vocabulary(target, key); options && in(*options, value))
    return value.get<std::string>();
  return defaults[key].get<std::string>();
}

// The id is checked again because it may come straight from the stored document. An empty path
// means no id, a bad id or no shader folder.
fs::path shader_file(const std::string& id) {
  const auto root = shader_root();
  if (id.empty() || root.empty() || !valid_shader_id(id)) return {};
  return (root / util::u8path(id)).make_preferred();
}

// Choosing no shader is not a missing one, but an id that cannot be turned into a path is.
bool shader_missing(const std::string& id) {
  if (id.empty()) return false;
  const auto file = shader_file(id);
  return file.empty() || !platform::file_exists(file);
}

}  // namespace

// Dolphin's systems answer "dolphin" even without a known path, while Flycast's fall back to
// RetroArch. PS2 and PlayStation also get "retroarch" here; standalone_emulator is what tells them
// apart.
std::string _target(std::string_view console_id, const Json& config) {
  if (emulators::is_dolphin_system(console_id)) return "dolphin";
  if (emulators::is_flycast_system(console_id) && !emulators::emulator_path(config, "flycast_dojo").empty())
    return "flycast";
  return "retroarch";
}

// Windows can report 0 or 1 to mean the hardware's default rate, which says nothing about the real
// one, so 60 is assumed.
int monitor_hz_from(int reported) { return reported > 1 ? reported : 60; }

int monitor_hz() { return monitor_hz_from(platform::primary_refresh_rate()); }

// The keys returned are the full set a target knows: save, settings_of and validation_error pass
// over others. An unrecognised target gets RetroArch's set.
Json defaults_for(const std::string& target) {
  if (target == "dolphin") return Json{{"resolution", "2"}, {"aa", "0"}, {"aniso", "0"}};
  if (target == "flycast") return Json{{"resolution", "960"}};
  const int hz = monitor_hz();
  // The default has to be one of RA_REFRESH's ids, so a 75 Hz monitor gets "60".
  const std::string refresh = hz == 60 || hz == 120 || hz == 144 ? std::to_string(hz) : "60";
  return Json{{"shader", ""}, {"smooth", false}, {"integer", false}, {"aspect", "core"}, {"refresh", refresh}};
}

Json settings_for(std::string_view console_id) { return settings_of(console_id, config::load()); }

// Takes the first candidate that exists as a folder. Empty means that RetroArch has no known path
// or that no candidate exists, and callers must test for it.
fs::path shader_root() {
  const auto exe = emulators::emulator_path(config::load(), "retroarch");
  if (exe.empty()) return {};
  for (const auto& root : platform::shader_roots(platform::current_profile(), exe, platform::process_env)) {
    std::error_code ec;
    if (fs::is_directory(root, ec)) return root;
  }
  return {};
}

Json available_shaders() {
  Json out = Json::array({Json{{"label", "None (raw pixels)"}, {"id", ""}}});
  const auto root = shader_root();
  if (root.empty()) return out;
  // file name -> path relative to the root; folders are walked in name order so the first
  // path found is the same on every run
  std::map<std::string, std::string> index;
  // Used as a stack, which walks the tree depth first without recursion.
  std::vector<fs::path> pending{root};
  while (!pending.empty()) {
    const auto dir = pending.back();
    pending.pop_back();
    std::vector<fs::directory_entry> entries;
    std::error_code ec;
    // A folder that cannot be read ends its own listing without an exception, and the walk goes on
    // with the entries gathered so far.
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(*it);
    std::sort(entries.begin(), entries.end(),
              [](const auto& a, const auto& b) { return a.path().filename() < b.path().filename(); });
    std::vector<fs::path> subfolders;
    for (const auto& entry : entries) {
      std::error_code e2;
      // Linked folders are not entered, as a link to a parent would make the walk endless.
      if (entry.is_directory(e2) && !entry.is_symlink(e2)) {
        subfolders.push_back(entry.path());
      } else if (entry.path().extension() == ".slangp") {
        const auto name = entry.path().filename().string();
        // The first find wins, so a file in a folder beats its namesake deeper down. The generic
        // form uses forward slashes, which valid_shader_id requires.
        if (!index.count(name)) index[name] = fs::relative(entry.path(), root, e2).generic_string();
      }
    }
    // Pushed in reverse because the stack hands back the last one first: a, b, c go in as c, b, a,
    // and a is walked next.
    for (auto it = subfolders.rbegin(); it != subfolders.rend(); ++it) pending.push_back(*it);
  }
  for (const auto& [label, file] : CURATED_SHADERS())
    if (auto it = index.find(file); it != index.end()) out.push_back(Json{{"label", label}, {"id", it->second}});
  return out;
}

Json current() {
  const Json config = config::load();
  Json consoles = Json::array();
  for (const auto& system : systems::SYSTEMS()) {
    // A console with neither a default core nor Dolphin has nothing to set here.
    if (system.default_core.empty() && !emulators::is_dolphin_system(system.id)) continue;
    const auto target = _target(system.id, config);
    Json record{{"id", system.id},
                {"name", system.name},
                {"emulator", target},
                {"core", target == "retroarch" ? Json(system.default_core) : Json()},
                {"settings", settings_of(system.id, config)}};
    if (target == "retroarch") {
      // The "retroarch" target also covers consoles that a standalone emulator really runs;
      // "set_in" names the program where their settings are found instead.
      if (const auto standalone = standalone_emulator(system.id, config); !standalone.empty()) {
        const char* label = standalone_label(standalone);
        record["set_in"] = label ? label : standalone;
      }
      // A stored shader that is not a string is treated as none, so it is not reported as missing.
      if (shader_missing(record["settings"]["shader"].is_string() ? record["settings"]["shader"].get<std::string>() : ""))
        record["shader_missing"] = true;
    }
    consoles.push_back(std::move(record));
  }
  return Json{{"consoles", consoles},
              {"shaders", available_shaders()},
              {"aspects", options_json(ASPECTS())},
              {"ra_refresh", options_json(RA_REFRESH())},
              {"dolphin_res", options_json(DOLPHIN_RES())},
              {"dolphin_aa", options_json(DOLPHIN_AA())},
              {"dolphin_aniso", options_json(DOLPHIN_ANISO())},
              {"flycast_res", options_json(FLYCAST_RES())}};
}

// apply writes this file and ra_launch_args passes it on; for "snes" it is graphics/ra_snes.cfg in
// the data folder.
fs::path fragment_path(std::string_view console_id) {
  return config::data_dir() / "graphics" / ("ra_" + std::string(console_id) + ".cfg");
}

// Returns the message for the first bad value, or an empty string when the settings are
// acceptable. The allowed values depend on the console's present target, so the same settings can
// pass or fail as that changes.
std::string validation_error(std::string_view console_id, const Json& settings) {
  if (!systems::get(console_id) || console_id == "steam" || console_id == "other")
    return "unknown console: " + std::string(console_id);
  if (!settings.is_object()) return "settings must be a map";
  const auto target = _target(console_id, config::load());
  const Json defaults = defaults_for(target);
  for (auto it = settings.begin(); it != settings.end(); ++it) {
    const auto& key = it.key();
    if (!defaults.contains(key)) continue;  // dropped by save
    const Json& value = it.value();
    if (key == "smooth" || key == "integer") {
      if (!value.is_boolean()) return key + " must be true or false";
    } else if (key == "shader") {
      if (!value.is_string() || !valid_shader_id(value.get<std::string>()))
        return "shader must be the id of a .slangp preset below the shader folder";
    } else if (const Options* options = vocabulary(target, key); options && !in(*options, value)) {
      std::string allowed;
      for (const auto& o : *options) allowed += (allowed.empty() ? "" : ", ") + std::string(o.id);
      // dump() keeps the quotes of a string, so a Dolphin "aa" of "3" reads: aa out of range: "3"
      // (one of 0, 2, 4, 8).
      return key + " out of range: " + value.dump() + " (one of " + allowed + ")";
    }
  }
  return {};
}

Json save(std::string_view console_id, const Json& settings) {
  Json cleaned;
  {
    // Held from load to save, so that another change made under this mutex in between is not
    // overwritten. The block ends before apply, which loads the stored result again.
    std::lock_guard lock(config::mutex());
    Json document = config::load();
    const auto target = _target(console_id, document);
    // Starts from the defaults, not from what was stored: a key left out of the request goes back
    // to its default.
    cleaned = defaults_for(target);
    if (settings.is_object())
      for (auto it = settings.begin(); it != settings.end(); ++it)
        if (cleaned.contains(it.key())) cleaned[it.key()] = it.value();
    // A missing or malformed "graphics" entry becomes an empty map, which the assignment below
    // needs.
    if (!document["graphics"].is_object()) document["graphics"] = Json::object();
    document["graphics"][std::string(console_id)] = cleaned;
    config::save(document);
  }
  // The settings are already stored at this point, so an exception from apply reaches the caller
  // but does not undo them.
  apply(console_id);
  Json answer{{"ok", true}, {"settings", cleaned}};
  // A shader that is not installed gives a warning, not a failure; the choice stays stored and
  // takes effect once the file is there.
  if (cleaned.contains("shader") && cleaned["shader"].is_string() && shader_missing(cleaned["shader"].get<std::string>()))
    answer["warning"] = "shader not found on this machine: " + cleaned["shader"].get<std::string>();
  return answer;
}

void apply(std::string_view console_id) {
  const Json config = config::load();
  const auto target = _target(console_id, config);
  const Json settings = settings_of(console_id, config);
  const Json defaults = defaults_for(target);
  if (target == "retroarch") {
    std::vector<std::string> lines;
    const auto line = [&](const std::string& key, const std::string& value) {
      lines.push_back(key + " = \"" + value + "\"");
    };
    // Comparing with true makes a stored value that is not a boolean count as off.
    line("video_smooth", settings["smooth"] == true ? "true" : "false");
    line("video_scale_integer", settings["integer"] == true ? "true" : "false");
    line("video_windowed_fullscreen", "true");
    line("video_fullscreen", "true");
    // "core" leaves the ratio to the core and writes no index; "16:9" writes index 1 and "4:3"
    // index 0.
    const auto aspect = checked(settings, defaults, target, "aspect");
    if (aspect == "core") {
      line("video_aspect_ratio_auto", "true");
    } else {
      line("video_aspect_ratio_auto", "false");
      line("aspect_ratio_index", aspect == "16:9" ? "1" : "0");
    }
    const auto refresh = settings["refresh"].is_string() ? settings["refresh"].get<std::string>() : "";
    int hz = monitor_hz();
    // The rate is not held to the option list: a stored "75" is written as 75.000000, and text
    // that is not a short number leaves the monitor's rate. Four digits at most keep std::stoi in
    // range.
    if (all_digits(refresh) && refresh.size() <= 4) hz = std::stoi(refresh);
    line("video_refresh_rate", format_rate(hz));
    // RetroArch applies a shader given on its command line only with shaders switched on
    if (settings["shader"].is_string() && !settings["shader"].get<std::string>().empty())
      line("video_shader_enable", "true");
    // The same mutex that _update_cfg takes, so writers of emulator files that hold it take turns.
    std::lock_guard lock(emulators::emulator_files_mutex());
    controllers::write_emulator_lines(fragment_path(console_id), lines);
  } else if (target == "dolphin") {
    const auto exe = emulators::emulator_path(config, "dolphin");
    // Without a known Dolphin there is no folder to write to; the settings stay in the
    // configuration.
    if (exe.empty()) return;
    const auto gfx = controllers::_dolphin_config_dir(exe) / "GFX.ini";
    // One hold covers both sections, so another holder of the mutex does not find the file half
    // updated.
    std::lock_guard lock(emulators::emulator_files_mutex());
    controllers::_set_ini_keys(gfx, "Settings",
                               {{"InternalResolution", checked(settings, defaults, target, "resolution")},
                                {"MSAA", checked(settings, defaults, target, "aa")}});
    controllers::_set_ini_keys(gfx, "Enhancements", {{"MaxAnisotropy", checked(settings, defaults, target, "aniso")}});
  } else {
    const auto exe = emulators::emulator_path(config, "flycast_dojo");
    if (exe.empty()) return;
    controllers::_set_ini_keys(controllers::flycast_config_dir(exe) / "emu.cfg", "config",
                               {{"rend.Resolution", checked(settings, defaults, target, "resolution")}});
  }
}

// A console without saved RetroArch settings gets no arguments, which leaves RetroArch's own
// configuration in force. Otherwise the fragment and the shader are passed, and a problem with
// either is logged and does not stop the launch.
std::vector<std::string> ra_launch_args(std::string_view console_id) {
  const Json config = config::load();
  if (_target(console_id, config) != "retroarch") return {};
  // settings stored for another emulator (the console's target has changed) count as none
  const Json stored = stored_entry(config, console_id);
  const Json defaults = defaults_for("retroarch");
  bool saved = false;
  // One key that RetroArch knows is enough: a stored {"resolution", "aa"} from Dolphin does not
  // count, {"shader"} does.
  if (stored.is_object())
    for (auto it = stored.begin(); it != stored.end(); ++it) saved = saved || defaults.contains(it.key());
  if (!saved) return {};
  const auto fragment = fragment_path(console_id);
  // The fragment can be rebuilt from the stored settings, so a deleted one is written again here.
  if (!platform::file_exists(fragment)) {
    try {
      apply(console_id);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "[graphics] settings of %s not written: %s\n", std::string(console_id).c_str(), e.what());
      return {};
    }
  }
  std::vector<std::string> args;
  if (platform::file_exists(fragment)) args.push_back("--appendconfig=" + fragment.string());
  const Json settings = settings_of(console_id, config);
  const auto id = settings["shader"].is_string() ? settings["shader"].get<std::string>() : "";
  std::string shader;
  if (!id.empty()) {
    const auto file = shader_file(id);
    if (!file.empty() && platform::file_exists(file))
      shader = file.string();
    else
      std::fprintf(stderr, "[graphics] shader %s is not on this machine; %s starts without it\n", id.c_str(),
                   std::string(console_id).c_str());
  }
  // Passed even when empty, since an empty value makes RetroArch skip its automatic shader
  // presets; "None" then really shows raw pixels.
  args.push_back("--set-shader=" + shader);
  return args;
}

void ensure_retroarch_globals() {
  const Json config = config::load();
  if (!emulators::emulator_installed(config, "retroarch")) return;
  const auto exe = util::u8path(emulators::emulator_path(config, "retroarch"));
  std::error_code ec;
  // Stops before anything is written for a RetroArch whose folder is gone.
  if (!fs::is_directory(exe.parent_path(), ec)) return;
  // Seeding comes first because _update_cfg would create a missing file with nothing but the keys
  // below.
  emulators::seed_retroarch_cfg(emulators::retroarch_cfg(config));
  // Replaces these keys and keeps the other settings. The monitor's rate is the general value; a
  // console's fragment can set its own for a launch.
  emulators::_update_cfg(emulators::retroarch_cfg(config),
                         {{"video_windowed_fullscreen", "true"},
                          {"video_fullscreen", "true"},
                          {"video_refresh_rate", format_rate(monitor_hz())},
                          {"video_black_frame_insertion", "0"},
                          {"video_bfi_dark_frames", "0"}});
}

void add_launch_hooks() {
  launch_hooks::add_before_launch("RetroArch display", [](const launch_hooks::Launch& launch) {
    if (launch.emulator != "retroarch") return;
    // Caught here so that a read-only or unwritable configuration file costs the display settings
    // and not the launch.
    try {
      ensure_retroarch_globals();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "[graphics] display settings not written: %s\n", e.what());
    }
  });
}

}  // namespace lumetra::graphics
