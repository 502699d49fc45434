// Starting a game: a Steam game through Steam, a user-added program as it is, a ROM in the
// emulator its launch plan names.
#include <exception>

#include <nlohmann/json.hpp>

#include "lumetra/cloudsave/cloudsave.hpp"
#include "lumetra/controllers/controllers.hpp"
#include "lumetra/emulators/emulators.hpp"
#include "lumetra/emulators/config_paths.hpp"
#include "lumetra/emulators/library_access.hpp"
#include "lumetra/graphics/graphics.hpp"
#include "platform/exe_search.hpp"
#include "platform/process.hpp"
#include "platform/shell.hpp"

namespace lumetra::emulators {

namespace fs = std::filesystem;

namespace {

Json failure(const std::string& error) { return Json{{"ok", false}, {"error", error}}; }

Json launch_steam(const Json& game, const std::string& game_id) {
  const std::string url = "steam://rungameid/" + text_field(game, "appid");
  if (auto refused = platform::open_url(url); !refused.empty())
    return failure("could not launch Steam: " + refused);
  record_launch(game_id, nullptr);
  return Json{{"ok", true}, {"why", "via Steam"}, {"emulator", "steam"}, {"cmd", Json::array({url})}};
}

Json launch_program(const Json& game, const std::string& game_id) {
  const auto path = text_field(game, "file");
  if (path.empty() || !fs::exists(path)) return failure("executable missing: " + path);
  auto started = platform::spawn_keeping_stderr({path}, fs::path(path).parent_path());
  if (!started.process) return failure(started.error);
  record_launch(game_id, started.process);
  return Json{{"ok", true},
              {"pid", started.process->pid()},
              {"why", "launched app"},
              {"emulator", "exe"},
              {"cmd", Json::array({path})}};
}

// The RetroArch settings every RetroArch start needs; an error text when they cannot be written.
std::string prepare_retroarch() {
  try {
    sync_retroachievements();
    _overlay_friendly_retroarch();
  } catch (const std::exception& e) {
    return std::string("could not update RetroArch's settings: ") + e.what();
  }
  try {
    graphics::ensure_retroarch_globals();
  } catch (...) {
  }
  return "";
}

Json launch_rom(const Json& game, const std::string& game_id) {
  const auto rom = text_field(game, "file");
  if (rom.empty() || !fs::exists(rom)) return failure("ROM missing: " + rom);

  try {
    cloudsave::auto_pull_if_absent(game);
  } catch (...) {
  }

  const Json plan = resolve_launch(game);
  const auto cmd = plan["cmd"].get<std::vector<std::string>>();
  if (plan["ok"] != true && cmd.empty()) {
    Json r = failure(plan["why"].get<std::string>());
    r["plan"] = plan;
    return r;
  }
  const auto emulator = plan["emulator"].is_string() ? plan["emulator"].get<std::string>() : "";
  try {
    controllers::apply_for_emulator(emulator, text_field(game, "system"));
  } catch (...) {
  }
  if (emulator == "retroarch") {
    if (auto error = prepare_retroarch(); !error.empty()) return failure(error);
  }

  auto started = platform::spawn_keeping_stderr(cmd, fs::path(cmd.front()).parent_path());
  if (!started.process) {
    Json r = failure(started.error);
    r["cmd"] = cmd;
    return r;
  }
  record_launch(game_id, started.process);
  return Json{{"ok", true},
              {"pid", started.process->pid()},
              {"cmd", cmd},
              {"emulator", plan["emulator"]},
              {"why", plan["why"]}};
}

}  // namespace

Json launch(const std::string& game_id) {
  const Json game = find_game(game_id);
  if (!game.is_object()) return failure("game not found");
  const auto launcher = text_field(game, "launcher");
  if (launcher == "steam") return launch_steam(game, game_id);
  if (launcher == "exe") return launch_program(game, game_id);
  return launch_rom(game, game_id);
}

}  // namespace lumetra::emulators
