// Temporary stand-in until the library, catalog and statistics modules land.
#include <map>

#include <nlohmann/json.hpp>

#include "lumetra/config.hpp"
#include "lumetra/emulators/library_access.hpp"
#include "util/json_text.hpp"

namespace lumetra::emulators {

namespace {
struct StubSystem {
  std::string name, core;
};
// The transparent comparator std::less<> lets find and count take a string_view without building a
// std::string. The map is built once, on the first call.
const std::map<std::string, StubSystem, std::less<>>& stub_systems() {
  static const std::map<std::string, StubSystem, std::less<>> systems = {
      {"nes", {"Nintendo Entertainment System", "mesen"}},
      {"snes", {"Super Nintendo", "snes9x"}},
      {"gba", {"Game Boy Advance", "mgba"}},
      {"psx", {"PlayStation", "swanstation"}},
      {"ps2", {"PlayStation 2", "pcsx2"}},
      {"dreamcast", {"Sega Dreamcast", "flycast"}},
      {"naomi", {"Sega NAOMI", "flycast"}},
      {"gamecube", {"Nintendo GameCube", "dolphin"}},
      {"wii", {"Nintendo Wii", "dolphin"}},
      {"steam", {"Steam", ""}},
      {"other", {"Other", ""}},
  };
  return systems;
}
}  // namespace

// This and the functions below have the same signatures as those in library_access.cpp, so a
// program can link only one of the two files. The library file is read anew on each call, so
// changes to it are seen at once.
Json find_game(const std::string& game_id) {
  auto index = util::parse_file((config::data_dir() / "library.json").string());
  // A file that can't be parsed, or one without games, gives null just as an unknown id does,
  // which launch reports as "game not found".
  if (!index || !index->is_object() || !index->contains("games")) return nullptr;
  for (const auto& g : (*index)["games"])
    if (g.is_object() && g.value("id", "") == game_id) return g;
  return nullptr;
}

bool system_known(std::string_view id) { return stub_systems().count(id) > 0; }

std::optional<std::string> system_default_core(std::string_view id) {
  auto it = stub_systems().find(id);
  if (it == stub_systems().end()) return std::nullopt;
  return it->second.core;
}

std::string system_display_name(std::string_view id) {
  auto it = stub_systems().find(id);
  return it == stub_systems().end() ? std::string(id) : it->second.name;
}

// Counts nothing; the process handle passed in is simply released.
void record_launch(const std::string&, platform::ProcessPtr) {}

}  // namespace lumetra::emulators
