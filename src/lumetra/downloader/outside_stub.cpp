// Temporary stand-ins until the library, catalog and emulators modules are merged.
#include <nlohmann/json.hpp>

#include "lumetra/config.hpp"
#include "lumetra/downloader/outside.hpp"
#include "util/json_text.hpp"

namespace lumetra::downloader {

Json library_index() {
  auto index = util::parse_file((config::data_dir() / "library.json").string());
  if (!index || !index->is_object()) return Json{{"systems", Json::array()}, {"games", Json::array()}};
  return *index;
}

Json find_game(const std::string& game_id) {
  const Json index = library_index();
  if (index.contains("games") && index["games"].is_array())
    for (const auto& game : index["games"])
      if (game.is_object() && game.value("id", std::string()) == game_id) return game;
  return nullptr;
}

std::string system_default_core(std::string_view system_id) {
  static const std::pair<const char*, const char*> table[] = {
      {"nes", "mesen"},       {"snes", "snes9x"},       {"gb", "gambatte"},
      {"genesis", "genesis_plus_gx"}, {"sms", "genesis_plus_gx"}, {"gba", "mgba"},
      {"gamecube", "dolphin"}, {"wii", "dolphin"},      {"dreamcast", "flycast"},
      {"naomi", "flycast"},   {"atomiswave", "flycast"}, {"steam", ""}, {"other", ""}};
  for (const auto& [id, core] : table)
    if (system_id == id) return core;
  return {};
}

void carry_retroachievements() {}

}  // namespace lumetra::downloader
