/*
 * Builds three folders under the home folder where Steam may sit, without checking that they
 * exist; no home gives none.
 */
#include "platform/steam_paths.hpp"

#include "platform/files.hpp"

namespace lumetra::platform {

std::vector<std::filesystem::path> steam_install_candidates() {
  const auto home = home_folder();
  if (home.empty()) return {};
  return {
      home / ".steam" / "steam",
      home / ".local" / "share" / "Steam",
      home / ".var" / "app" / "com.valvesoftware.Steam" / ".local" / "share" / "Steam",
  };
}

}  // namespace lumetra::platform
