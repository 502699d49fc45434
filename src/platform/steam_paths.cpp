/*
 * Lists the registry values and folders that may lead to Steam on Windows. Each table is a
 * function-local static, built on the first call, so the returned reference stays valid until the
 * program exits.
 */
#include "platform/steam_paths.hpp"

namespace lumetra::platform {

const std::vector<RegistryValue>& steam_registry_values() {
  static const std::vector<RegistryValue> values = {
      {"HKEY_CURRENT_USER", "Software\\Valve\\Steam", "SteamPath"},
      {"HKEY_LOCAL_MACHINE", "SOFTWARE\\WOW6432Node\\Valve\\Steam", "InstallPath"},
      {"HKEY_LOCAL_MACHINE", "SOFTWARE\\Valve\\Steam", "InstallPath"},
  };
  return values;
}

const std::vector<std::string>& steam_windows_default_folders() {
  static const std::vector<std::string> folders = {
      "C:\\Program Files (x86)\\Steam",
      "C:\\Program Files\\Steam",
  };
  return folders;
}

}  // namespace lumetra::platform
