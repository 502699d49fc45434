#include "platform/steam_paths.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace lumetra::platform {
namespace {

std::filesystem::path home_folder() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return {};
}

}  // namespace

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
