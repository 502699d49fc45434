// The launch plan: the command line a game starts with, and why.
#include <nlohmann/json.hpp>

#include "lumetra/config/config.hpp"
#include "lumetra/emulators/emulators.hpp"
#include "lumetra/emulators/config_paths.hpp"
#include "lumetra/emulators/library_access.hpp"
#include "lumetra/emulators/system_core.hpp"
#include "lumetra/graphics/graphics.hpp"
#include "platform/profile.hpp"
#include "util/json_access.hpp"

namespace lumetra::emulators {

namespace {

LaunchPlan plan(bool ok, std::vector<std::string> cmd, std::optional<std::string> emulator,
                std::string why) {
  // need_dolphin isn't listed, so it keeps its default of false; dolphin_plan sets it afterwards.
  return LaunchPlan{ok, std::move(cmd), std::move(emulator), std::move(why)};
}

// Extra arguments of an override: a text split at runs of white space, no quoting.
std::vector<std::string> split_args(const Json& args) {
  std::vector<std::string> out;
  // Array items are kept whole, spaces included, so this is the form for an argument with a space
  // in it. The text "-a 'b c'" would give three arguments: -a, 'b and c'. Items that are empty or
  // not text are dropped.
  if (args.is_array()) {
    for (const auto& a : args)
      if (a.is_string() && !a.get<std::string>().empty()) out.push_back(a.get<std::string>());
    return out;
  }
  if (!args.is_string()) return out;
  std::string word;
  for (char c : args.get<std::string>()) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') {
      if (!word.empty()) out.push_back(std::move(word));
      // A moved-from string has no specified content, so it must be cleared before it collects the
      // next word.
      word.clear();
    } else {
      word += c;
    }
  }
  if (!word.empty()) out.push_back(std::move(word));
  return out;
}

// The order is executable, core, extra arguments, ROM. With core "mgba" found and args "-f -v",
// the command is: executable, -L, core path, -f, -v, ROM.
LaunchPlan override_plan(const Json& config, const Json& over, const std::string& rom) {
  const auto emulator = util::text_member(over, "emulator");
  std::vector<std::string> cmd{override_executable(config, emulator)};
  if (auto core = util::text_member(over, "core"); !core.empty()) {
    // A core that isn't found is left out without an error: the plan stays ok and the emulator
    // starts without -L.
    if (auto path = _core_path(config, core)) {
      cmd.push_back("-L");
      cmd.push_back(path->string());
    }
  }
  if (over.contains("args"))
    for (auto& a : split_args(over["args"])) cmd.push_back(std::move(a));
  cmd.push_back(rom);
  return plan(true, std::move(cmd), emulator, "per-system override");
}

LaunchPlan dolphin_plan(const Json& config, const std::string& rom) {
  if (emulator_installed(config, "dolphin"))
    return plan(true, {emulator_path(config, "dolphin"), "-b", "-e", rom}, "dolphin", "Dolphin");
  // With no command line and ok false, launch_rom starts nothing and hands this plan back inside
  // its failure.
  LaunchPlan p = plan(false, {}, "dolphin", "GameCube/Wii need Dolphin \u2014 installing");
  p.need_dolphin = true;
  return p;
}

LaunchPlan retroarch_plan(const Json& config, const std::string& system, const std::string& rom) {
  const auto retroarch = emulator_path(config, "retroarch");
  // An empty stem isn't rejected here; it goes through the same lookup and ends in the "not found"
  // plan.
  const auto stem = system_default_core(system).value_or("");
  // Substitutes count, so the stem in the plan's text can differ from the system's default.
  if (auto core = _system_core(config, stem)) {
    std::vector<std::string> cmd{retroarch, "-f", "-L", core->path.string()};
    for (auto& a : graphics::ra_launch_args(system)) cmd.push_back(std::move(a));
    cmd.push_back(rom);
    return plan(true, std::move(cmd), "retroarch", "RetroArch + " + core->stem);
  }
  // Keeps a command line although ok is false, so launch_rom still opens RetroArch with the ROM
  // but without a core, and the text says which core file was missing.
  return plan(false, {retroarch, "-f", rom}, "retroarch",
              "core '" + stem + platform::current_profile().core_suffix +
                  "' not found in cores dir");
}

}  // namespace

// The first rule that fits wins: override, Dolphin, native emulator, Flycast, RetroArch. readiness
// tests in the same order, so a change here usually needs one there.
LaunchPlan resolve_launch(const Json& game) {
  const Json config = config::load();
  const auto system = util::text_member(game, "system");
  const auto rom = util::text_member(game, "file");

  const Json over = system_override(config, system);
  if (!util::text_member(over, "emulator").empty()) return override_plan(config, over, rom);

  // Returns in either case, so GameCube and Wii games never fall through to RetroArch unless an
  // override says so.
  if (is_dolphin_system(system)) return dolphin_plan(config, rom);

  // Without a stored path the search goes on: a psx game with no duckstation can still run in
  // RetroArch.
  if (auto native = native_emulator(system); !native.empty()) {
    if (auto path = emulator_path(config, native); !path.empty())
      return plan(true, {path, rom}, native, "native standalone (" + native + ")");
  }

  if (is_flycast_system(system)) {
    if (auto flycast = emulator_path(config, "flycast_dojo"); !flycast.empty())
      return plan(true, {flycast, "-config", "window:fullscreen=yes", rom}, "flycast_dojo",
                  "Flycast Dojo");
  }

  // The catalog supplies the default core, so a system it doesn't know can't get a RetroArch plan
  // and ends in the message below.
  if (!emulator_path(config, "retroarch").empty() && system_known(system))
    return retroarch_plan(config, system, rom);

  return plan(false, {}, std::nullopt, "no suitable emulator detected \u2014 add one in Settings");
}

}  // namespace lumetra::emulators
