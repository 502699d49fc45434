// Which emulator runs which system, by system id alone.
#include "lumetra/emulators/emulators.hpp"

namespace lumetra::emulators {

bool is_dolphin_system(std::string_view id) { return id == "gamecube" || id == "wii"; }

bool is_flycast_system(std::string_view id) {
  return id == "atomiswave" || id == "dreamcast" || id == "naomi";
}

// An empty answer means no emulator is named here, and emulator_for_system then falls through to
// RetroArch.
std::string native_emulator(std::string_view id) {
  if (id == "ps2") return "pcsx2";
  if (id == "psx") return "duckstation";
  return "";
}

// An unknown or empty id ends at "retroarch" too: "wii" gives "dolphin", "psx" gives
// "duckstation", "snes" gives "retroarch".
std::string emulator_for_system(std::string_view id) {
  if (is_dolphin_system(id)) return "dolphin";
  if (is_flycast_system(id)) return "flycast_dojo";
  if (auto native = native_emulator(id); !native.empty()) return native;
  return "retroarch";
}

}  // namespace lumetra::emulators
