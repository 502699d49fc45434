/*
 * Forwards the installers' questions to the library, systems and emulators modules.
 */
#include "lumetra/downloader/outside.hpp"

#include <exception>

#include <nlohmann/json.hpp>

#include "lumetra/emulators/emulators.hpp"
#include "lumetra/library/library.hpp"
#include "lumetra/systems/systems.hpp"

namespace lumetra::downloader {

Json library_index() { return library::load_index(); }

Json find_game(const std::string& game_id) { return library::get_game(game_id); }

std::string system_default_core(std::string_view system_id) {
  const auto* system = systems::get(system_id);
  return system ? system->default_core : std::string();
}

void carry_retroachievements() {
  // install_retroarch calls this last, when the program is already unpacked and stored, so an
  // exception here must not turn that install into a failed one.
  try {
    emulators::sync_retroachievements();
  } catch (const std::exception&) {
    // the login is carried over again before every start
  }
}

}  // namespace lumetra::downloader
