#pragma once
// Where the Steam client may be installed. On Windows the registry names it (three values
// tried in order) and two program folders follow; on Linux Steam lives below the home folder.
#include <filesystem>
#include <string>
#include <vector>

namespace lumetra::platform {

struct RegistryValue {
  std::string hive;   // "HKEY_CURRENT_USER" or "HKEY_LOCAL_MACHINE"
  std::string key;
  std::string value;  // a string value naming Steam's folder
};

// The registry values that may name Steam's folder on Windows, in the order they are tried.
const std::vector<RegistryValue>& steam_registry_values();
// Folders tried on Windows when no registry value names an existing folder.
const std::vector<std::string>& steam_windows_default_folders();
// The folders where Steam may live on this system, in the order they are tried: on Linux
// ~/.steam/steam, ~/.local/share/Steam and the Flatpak folder, relative to HOME.
std::vector<std::filesystem::path> steam_install_candidates();

}  // namespace lumetra::platform
