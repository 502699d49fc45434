// Routes of the setup job: what the library needs, starting a job, polling it.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "lumetra/config/config.hpp"
#include "lumetra/downloader/cores.hpp"
#include "lumetra/downloader/folders.hpp"
#include "lumetra/downloader/job.hpp"
#include "lumetra/downloader/outside.hpp"
#include "lumetra/server/route_table.hpp"
#include "util/json_access.hpp"

namespace lumetra::server {

namespace {

namespace dl = lumetra::downloader;

bool in(const std::string& value, std::initializer_list<const char*> set) {
  for (const char* item : set)
    if (value == item) return true;
  return false;
}

// The error_code overload of exists turns a failed lookup into false instead of throwing, so an
// unreadable path is reported as not installed, just like an empty one.
Response needed_cores_route(const Request&) {
  const auto exe = dl::stored_emulator(config::load(), "retroarch");
  std::error_code ec;
  Json cores = Json::array();
  for (const auto& core : dl::needed_cores()) cores.push_back(core);
  return json_response(Json{{"cores", cores},
                            {"retroarch_installed", !exe.empty() && std::filesystem::exists(exe, ec)}});
}

// Chooses one of three jobs in a fixed order: Dolphin, then Flycast, then RetroArch with cores. A
// flag in the body or the system of the named game selects the emulator. Invalid core input
// returns 400 before start_setup is reached, so a refused request starts nothing.
Response setup_route(const Request& request) {
  const Json& body = request.body;
  Json game;
  bool has_game_id = false;
  if (const auto id = body.find("game_id"); id != body.end() && !id->is_null()) {
    // Any game_id that is not null counts as given, even one that is not a string or matches no
    // game; the job then gets an empty core list instead of an unset one.
    has_game_id = true;
    if (id->is_string()) game = dl::find_game(id->get<std::string>());
  }
  const std::string system =
      game.is_object() && game.contains("system") && game["system"].is_string()
          ? game["system"].get<std::string>()
          : std::string();

  dl::SetupRequest job;
  // The first match wins: a body with both dolphin and flycast true gives a Dolphin job, and a
  // game whose system is "wii" does so without a flag.
  if (util::truthy_member(body, "dolphin", false) || in(system, {"gamecube", "wii"})) {
    job.dolphin = true;
  } else if (util::truthy_member(body, "flycast", false) || in(system, {"atomiswave", "dreamcast", "naomi"})) {
    job.flycast = true;
  } else {
    job.include_retroarch = util::truthy_member(body, "retroarch", true);
    if (has_game_id) {
      // Setting the optional to an empty list differs from leaving it unset, which happens only
      // when the body has neither a game_id nor cores.
      job.cores = std::vector<std::string>{};
      if (game.is_object())
        if (auto core = dl::core_for_game(game)) job.cores->push_back(*core);
    } else if (const auto cores = body.find("cores"); cores != body.end() && !cores->is_null()) {
      // core names become a download path and a file name: nothing but plain stems
      if (!cores->is_array())
        return json_response(Json{{"error", "cores must be a list of core names"}}, 400);
      job.cores = std::vector<std::string>{};
      // One bad name refuses the whole list, including the valid names before it.
      for (const auto& core : *cores) {
        if (!core.is_string() || !dl::valid_core_stem(core.get<std::string>()))
          return json_response(Json{{"error", "invalid core name"}}, 400);
        job.cores->push_back(core.get<std::string>());
      }
    }
  }
  const bool started = dl::start_setup(job);
  return json_response(Json{{"started", started}, {"status", dl::to_json(dl::job_status())}});
}

}  // namespace

void add_setup_routes(Routes& routes) {
  routes.get("/api/needed_cores", needed_cores_route);
  routes.post("/api/setup", setup_route);
  routes.get("/api/setup_status", [](const Request&) { return json_response(dl::to_json(dl::job_status())); });
}

}  // namespace lumetra::server
