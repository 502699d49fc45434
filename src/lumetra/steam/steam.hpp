#pragma once
// Installed Steam games, read from Steam's own files (nothing in Steam's folders is written).
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumetra::steam {

struct InstalledGame {
  std::string appid;
  std::string name;
  std::string installdir;  // "" when the manifest has none
};

// App ids of Steam's tools that are not games.
const std::vector<std::string>& TOOL_APPIDS();
// Whether a name marks a tool (Proton, runtimes, redistributables), letter case ignored.
bool _is_tool_name(std::string_view name);

// The Steam installation folder, or nullopt when none is found.
std::optional<std::string> steam_path();
// The steamapps folders of every library, the main one first, repeats removed.
std::vector<std::string> library_folders(const std::string& steam_folder);
// Installed games of every library sorted by name (case ignored); empty without Steam.
std::vector<InstalledGame> installed_games();
// The "path" values of a libraryfolders.vdf text, in file order, doubled backslashes undone;
// empty values skipped.
std::vector<std::string> _library_paths(std::string_view vdf_text);
// The value of the first "key" "value" pair of a manifest's text (key case ignored).
std::optional<std::string> _acf_value(std::string_view text, std::string_view key);

}  // namespace lumetra::steam
