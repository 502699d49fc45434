// Routes that start games, report and set the in-game state, and detect emulators.
#include <chrono>
#include <cstdio>
#include <mutex>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "lumetra/config/config.hpp"
#include "lumetra/emulators/emulators.hpp"
#include "lumetra/emulators/library_access.hpp"
#include "lumetra/ingame/ingame.hpp"
#include "lumetra/server/route_table.hpp"
#include "lumetra/wording/wording.hpp"
#include "platform/process.hpp"
#include "util/json_access.hpp"

namespace lumetra::server {

namespace {

using util::truthy;
const Json& field(const Json& body, const char* key) { return util::member(body, key); }

Json setup_answer(const emulators::Readiness& ready, const Json& game) {
  const auto system = game.value("system", "");
  Json answer{{"ok", false},
              {"needs_setup", true},
              {"need_retroarch", ready.need_retroarch},
              {"need_core", ready.need_core ? Json(*ready.need_core) : Json(nullptr)},
              {"need_flycast", ready.need_flycast.value_or(false)},
              {"need_dolphin", ready.need_dolphin.value_or(false)},
              {"title", field(game, "title")},
              {"system", emulators::system_display_name(system)}};
  // a core that only the package manager can bring: which package, or null for none
  if (const Json record = emulators::to_json(ready); record.contains("core_from_system")) {
    answer["core_from_system"] = true;
    answer["core_package"] = record["core_package"];
  }
  return answer;
}

// How long a started emulator is watched: one that ends with an error within this time never
// really ran, and the user is told why instead of being shown a game that is not there.
constexpr auto kEarlyExit = std::chrono::milliseconds(2500);

std::int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// When the game last started from here began (Unix seconds), for the now-playing display.
std::mutex started_mutex;
std::int64_t started_at = 0;

// A game's entries in play_count and last_played, to be put back when its start failed.
struct LaunchStats {
  Json count;
  Json last;
};

LaunchStats stats_of(const std::string& game_id) {
  const Json cfg = config::load();
  auto entry = [&](const char* key) {
    const Json map = cfg.value(key, Json::object());
    return map.is_object() && map.contains(game_id) ? map[game_id] : Json();
  };
  return {entry("play_count"), entry("last_played")};
}

void restore_stats(const std::string& game_id, const LaunchStats& before) {
  // update merges maps one level deep and cannot drop a key, so the document is rewritten
  std::lock_guard lock(config::mutex());
  Json cfg = config::load();
  auto restore = [&](const char* key, const Json& value) {
    Json& map = cfg[key];
    if (!map.is_object()) map = Json::object();
    if (value.is_null())
      map.erase(game_id);
    else
      map[game_id] = value;
  };
  restore("play_count", before.count);
  restore("last_played", before.last);
  config::save(cfg);
}

// The program's file name without folder or extension: "retroarch", "dolphin-emu".
std::string program_name(const Json& result) {
  const Json cmd = field(result, "cmd");
  std::string path = cmd.is_array() && !cmd.empty() && cmd[0].is_string() ? cmd[0].get<std::string>() : "";
  const auto slash = path.find_last_of("/\\");
  if (slash != std::string::npos) path = path.substr(slash + 1);
  const auto dot = path.rfind('.');
  if (dot != std::string::npos && dot > 0) path = path.substr(0, dot);
  return path.empty() ? "The emulator" : path;
}

// Waits a moment for a started child; the answer for a start that failed at once, or null
// while it runs (or ended without an error).
Json early_failure(const Json& result) {
  const Json pid = field(result, "pid");
  if (!pid.is_number_integer()) return nullptr;
  const auto child = platform::find_child(pid.get<int>());
  if (!child || !child->wait_for(kEarlyExit)) return nullptr;
  const int code = child->wait();
  // ended well, or asked to end (Quit game) while it was being watched
  if (code == 0 || code == 128 + 15) return nullptr;
  const std::string name = program_name(result);
  const auto lines = child->stderr_tail();
  std::string error = name + " closed at once (exit code " + std::to_string(code) + ")";
  // the technical account for the log, the known causes in plain words for the user
  std::fprintf(stderr, "[launch] %s%s%s\n", error.c_str(), lines.empty() ? "" : ": ",
               lines.empty() ? "" : lines.back().c_str());
  Json answer = Json{{"ok", false},
                     {"closed_at_once", true},
                     {"emulator", name},
                     {"exit_code", code},
                     {"stderr", lines},
                     {"error", error}};
  if (auto reason = wording::emulator_start_failure(name, lines); !reason.empty()) {
    answer["reason"] = reason;
    answer["error"] = reason;
  }
  if (result.contains("cmd")) answer["cmd"] = result["cmd"];
  return answer;
}

Response launch_route(const Request& req) {
  const Json id = field(req.body, "game_id");
  if (!truthy(id)) return refusal(400, "game_id required");
  const std::string game_id = id.is_string() ? id.get<std::string>() : id.dump();
  const Json game = emulators::find_game(game_id);
  if (!game.is_object()) return refusal(404, "game not found");

  const auto ready = emulators::readiness(game);
  if (ready.needs_setup()) return json_response(setup_answer(ready, game));

  const LaunchStats before = stats_of(game_id);
  const auto result = emulators::launch(game_id);
  Json answer = emulators::to_json(result);
  if (result.ok) {
    Json entered = game;
    entered["id"] = game_id;
    {
      std::lock_guard lock(started_mutex);
      started_at = unix_now();
    }
    ingame::_enter_ingame_for(answer, entered);
    if (Json failed = early_failure(answer); !failed.is_null()) {
      // a start that failed at once is no play: the counts stay as they were
      restore_stats(game_id, before);
      ingame::set_ingame_state(false);
      return json_response(failed);
    }
  }
  return json_response(answer);
}

// Ends the games started from here that still run.
Response quit_game_route(const Request&) {
  int ended = 0;
  for (int pid : ingame::game_process_pids()) {
    const auto child = platform::find_child(pid);
    if (child && child->terminate()) ++ended;
  }
  return json_response(Json{{"ok", true}, {"ended", ended}});
}

// The in-game state with the game's id and when it started, for the now-playing bar.
Response now_playing_route(const Request&) {
  const auto state = ingame::ingame_state();
  std::int64_t since = 0;
  {
    std::lock_guard lock(started_mutex);
    since = started_at;
  }
  return json_response(Json{{"in_game", state.in_game},
                            {"title", state.title},
                            {"game_id", state.game_id},
                            {"since", since},
                            {"now", unix_now()}});
}

Response set_ingame_route(const Request& req) {
  const Json t = field(req.body, "title");
  std::string text;
  if (truthy(t)) {
    if (!t.is_string()) throw std::invalid_argument("title must be a string");
    text = t.get<std::string>();
  }
  ingame::set_ingame_state(truthy(field(req.body, "in_game")), text);
  return json_response(Json{{"ok", true}});
}

Response overlay_state_route(const Request&) {
  const auto state = ingame::ingame_state();
  const Json config = config::load();
  auto from_config = [&](const char* key, Json fallback) {
    auto it = config.find(key);
    return it == config.end() ? fallback : *it;
  };
  return json_response(Json{{"in_game", state.in_game},
                            {"title", state.title},
                            {"game_id", state.game_id},
                            {"theme", from_config("theme", Json::object())},
                            {"account", from_config("account", Json())},
                            {"sound", from_config("sound", true)},
                            {"volume", from_config("volume", Json())},
                            {"mic_id", from_config("mic_id", "")}});
}

}  // namespace

void add_launch_routes(Routes& routes) {
  routes.post("/api/launch", launch_route);
  routes.get("/api/ingame", [](const Request&) {
    const auto state = ingame::ingame_state();
    return json_response(Json{{"in_game", state.in_game}, {"title", state.title}});
  });
  routes.get("/api/now_playing", now_playing_route);
  routes.post("/api/quit_game", quit_game_route);
  // back to the running game: its window comes to the front where this program can raise it
  routes.post("/api/resume_game", [](const Request&) {
    return json_response(Json{{"ok", true}, {"resumed", ingame::focus_game_window()}});
  });
  routes.post("/api/set_ingame", set_ingame_route);
  routes.post("/api/overlay_set_panel", [](const Request& req) {
    ingame::set_overlay_panel(truthy(field(req.body, "open")));
    return json_response(Json{{"ok", true}});
  });
  routes.post("/api/overlay_grab", [](const Request& req) {
    ingame::set_overlay_grab(truthy(field(req.body, "on")));
    return json_response(Json{{"ok", true}});
  });
  routes.post("/api/overlay_focus_main", [](const Request&) {
    ingame::focus_main_window();
    return json_response(Json{{"ok", true}});
  });
  routes.get("/api/overlay_state", overlay_state_route);
  routes.post("/api/detect", [](const Request&) {
    return json_response(emulators::detect(true));
  });
}

}  // namespace lumetra::server
