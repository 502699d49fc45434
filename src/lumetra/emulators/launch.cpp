// Starting a game: a Steam game through Steam, a user-added program as it is, a ROM in the
// emulator its launch plan names.
#include <exception>

#include <nlohmann/json.hpp>

#include "lumetra/emulators/config_paths.hpp"
#include "lumetra/emulators/emulators.hpp"
#include "lumetra/emulators/library_access.hpp"
#include "lumetra/launch_hooks/launch_hooks.hpp"
#include "platform/exe_search.hpp"
#include "platform/process.hpp"
#include "platform/shell.hpp"
#include "util/json_access.hpp"
#include "util/paths.hpp"

namespace lumetra::emulators {

namespace fs = std::filesystem;

namespace {

// Kind and ok keep their defaults, failure and false; callers add the plan or the command where
// they have one.
LaunchResult failure(const std::string& error) {
  LaunchResult r;
  r.error = error;
  return r;
}

LaunchResult started(LaunchResult::Kind kind, std::vector<std::string> cmd, std::string emulator,
                     std::string why, std::optional<int> pid) {
  LaunchResult r;
  r.kind = kind;
  r.ok = true;
  r.cmd = std::move(cmd);
  r.emulator = std::move(emulator);
  r.why = std::move(why);
  r.pid = pid;
  return r;
}

// Called once a launcher is about to be started, since the hooks are told the emulator: "steam"
// and "exe" stand in for it where no emulator is involved. A missing file or a plan without a
// command line returns before the hooks run.
void before_launch(const Json& game, const std::string& game_id, const std::string& emulator) {
  launch_hooks::run_before_launch({game, game_id, util::text_member(game, "system"), emulator});
}

LaunchResult launch_steam(const Json& game, const std::string& game_id) {
  const std::string url = "steam://rungameid/" + util::text_member(game, "appid");
  before_launch(game, game_id, "steam");
  // open_url answers with an error text, empty on success. There is no process to hold on to here,
  // so the launch is counted without one and the result carries no pid.
  if (auto refused = platform::open_url(url); !refused.empty())
    return failure("could not launch Steam: " + refused);
  record_launch(game_id, nullptr);
  return started(LaunchResult::Kind::steam, {url}, "steam", "via Steam", std::nullopt);
}

LaunchResult launch_program(const Json& game, const std::string& game_id) {
  const auto path = util::text_member(game, "file");
  if (path.empty() || !fs::exists(util::u8path(path))) return failure("executable missing: " + path);
  before_launch(game, game_id, "exe");
  // The program starts in its own folder, so that files it opens by relative path are found.
  auto child = platform::spawn_keeping_stderr({path}, util::u8path(path).parent_path());
  if (!child.process) return failure(child.error);
  record_launch(game_id, child.process);
  return started(LaunchResult::Kind::program, {path}, "exe", "launched app", child.process->pid());
}

// The RetroArch settings every RetroArch start needs; an error text when they cannot be written.
std::string prepare_retroarch() {
  // _update_cfg throws when the configuration can't be written, and that becomes the error text.
  // An answer with ok false from the account step isn't an error here, so it doesn't stop the
  // start.
  try {
    sync_retroachievements();
    _overlay_friendly_retroarch();
  } catch (const std::exception& e) {
    return std::string("could not update RetroArch's settings: ") + e.what();
  }
  return "";
}

LaunchResult launch_rom(const Json& game, const std::string& game_id) {
  const auto rom = util::text_member(game, "file");
  if (rom.empty() || !fs::exists(util::u8path(rom))) return failure("ROM missing: " + rom);

  LaunchPlan plan = resolve_launch(game);
  // Only a plan without a command line ends here. One that is not ok but has a command, as for a
  // missing RetroArch core, is still started, and its why goes into the result.
  if (!plan.ok && plan.cmd.empty()) {
    // The reason is copied into the result before the plan is moved into it; the other way round,
    // the text would already be gone.
    LaunchResult r = failure(plan.why);
    r.plan = std::move(plan);
    return r;
  }
  const std::string emulator = plan.emulator.value_or("");
  before_launch(game, game_id, emulator);
  // Done after planning and before the spawn, because RetroArch reads its configuration when it
  // starts. Other emulators skip it.
  if (emulator == "retroarch") {
    if (auto error = prepare_retroarch(); !error.empty()) return failure(error);
  }

  // front() needs a command that isn't empty: a plan with no command and ok false has returned
  // above, and resolve_launch gives every ok plan at least the executable.
  auto child = platform::spawn_keeping_stderr(plan.cmd, util::u8path(plan.cmd.front()).parent_path());
  if (!child.process) {
    LaunchResult r = failure(child.error);
    r.cmd = plan.cmd;
    // Tells to_json to include the command, which other failures leave out.
    r.failed_with_cmd = true;
    return r;
  }
  record_launch(game_id, child.process);
  return started(LaunchResult::Kind::rom, std::move(plan.cmd), emulator, std::move(plan.why),
                 child.process->pid());
}

}  // namespace

LaunchResult launch(const std::string& game_id) {
  const Json game = find_game(game_id);
  // find_game answers null for an unknown id, so this test catches it before the record's fields
  // are read.
  if (!game.is_object()) return failure("game not found");
  const auto launcher = util::text_member(game, "launcher");
  if (launcher == "steam") return launch_steam(game, game_id);
  if (launcher == "exe") return launch_program(game, game_id);
  // Every other launcher value, an empty one included, is treated as a ROM.
  return launch_rom(game, game_id);
}

}  // namespace lumetra::emulators
