/*
 * Forwards questions about games and systems to the library and the catalog, turning a missing
 * catalog entry into false, nullopt or the bare id, and reports launches to the play statistics,
 * by process id when there is a process.
 */
#include "lumetra/emulators/library_access.hpp"

#include <nlohmann/json.hpp>

#include "lumetra/library/library.hpp"
#include "lumetra/stats/stats.hpp"
#include "lumetra/systems/systems.hpp"

namespace lumetra::emulators {

Json find_game(const std::string& game_id) { return library::get_game(game_id); }

bool system_known(std::string_view id) { return systems::get(id) != nullptr; }

std::optional<std::string> system_default_core(std::string_view id) {
  const auto* system = systems::get(id);
  if (!system) return std::nullopt;
  return system->default_core;
}

std::string system_display_name(std::string_view id) {
  const auto* system = systems::get(id);
  return system ? system->name : std::string(id);
}

void record_launch(const std::string& game_id, platform::ProcessPtr process) {
  if (process)
    stats::track_launch(game_id, process->pid());
  else
    stats::track_launch(game_id);
}

}  // namespace lumetra::emulators
