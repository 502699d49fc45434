#include "lumetra/downloader/outside.hpp"

#include <nlohmann/json.hpp>

#include "lumetra/library.hpp"
#include "lumetra/systems.hpp"

namespace lumetra::downloader {

Json library_index() { return library::load_index(); }

Json find_game(const std::string& game_id) { return library::get_game(game_id); }

std::string system_default_core(std::string_view system_id) {
  const auto* system = systems::get(system_id);
  return system ? system->default_core : std::string();
}

}  // namespace lumetra::downloader
