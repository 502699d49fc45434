/*
 * Finds installed Steam games by scanning the text of Steam's files for quoted key and value
 * pairs, without parsing their nesting. installed_games takes the first existing Steam folder,
 * collects the steamapps folders of its libraries, reads the manifests in them, drops tools and
 * repeated app ids, and sorts what remains by name. Files that cannot be read are passed over, so
 * a damaged library shortens the list instead of failing the call.
 */
#include "lumetra/steam/steam.hpp"

#include <algorithm>
#include <filesystem>
#include <unordered_set>

#include "platform/files.hpp"
#include "platform/steam_paths.hpp"
#include "util/fs.hpp"
#include "util/paths.hpp"
#include "util/utf8_text.hpp"

namespace lumetra::steam {
namespace fs = std::filesystem;
namespace {

bool is_dir(const fs::path& path) {
  // The error_code overload turns a failed check into false instead of an exception.
  std::error_code ec;
  return fs::is_directory(path, ec);
}

// Steam's files, with bytes that are not UTF-8 dropped; nullopt when unreadable.
std::optional<std::string> read_text(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return std::nullopt;
  auto bytes = util::read_file(path);
  if (!bytes) return std::nullopt;
  return util::drop_invalid_utf8(*bytes);
}

char lower_ascii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equals_at(std::string_view text, std::size_t at, std::string_view word, bool ignore_case) {
  // Keeps text[at + k] inside the text; a word that would run past the end does not match.
  if (at + word.size() > text.size()) return false;
  for (std::size_t k = 0; k < word.size(); ++k) {
    const char a = text[at + k], b = word[k];
    if (ignore_case ? lower_ascii(a) != lower_ascii(b) : a != b) return false;
  }
  return true;
}

std::size_t skip_space(std::string_view text, std::size_t i) {
  while (i < text.size()) {
    // A space can take more than one byte, so the step is its length; 0 means there is no space
    // here.
    const auto len = util::space_length_at(text, i);
    if (len == 0) break;
    i += len;
  }
  return i;
}

// Matches "key" <white space> "value" at position at; on success the value and the end.
std::optional<std::pair<std::string, std::size_t>> pair_at(std::string_view text, std::size_t at,
                                                            std::string_view quoted_key,
                                                            bool ignore_case) {
  if (!equals_at(text, at, quoted_key, ignore_case)) return std::nullopt;
  std::size_t i = skip_space(text, at + quoted_key.size());
  if (i >= text.size() || text[i] != '"') return std::nullopt;
  const auto close = text.find('"', i + 1);
  if (close == std::string_view::npos) return std::nullopt;
  // With "name", two spaces and "Portal" at position 0, the key takes 6 bytes, the value opens at
  // 8 and closes at 15, so 6 characters are taken and the end is 16.
  return std::make_pair(std::string(text.substr(i + 1, close - i - 1)), close + 1);
}

// Replaces from left to right without looking again at what it inserted, so four backslashes
// become two, not one. The text searched for must not be empty, as an empty one is found at every
// position and the loop would not end.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  std::size_t pos = 0;
  while ((pos = text.find(from, pos)) != std::string::npos) {
    text.replace(pos, from.size(), to);
    pos += to.size();
  }
  return text;
}

bool is_manifest_name(std::string_view name) {
  constexpr std::string_view prefix = "appmanifest_", suffix = ".acf";
  // At least 16 bytes, 12 for the prefix and 4 for the suffix. A name with nothing between them
  // passes too, because the app id is read from the file's text and not from its name.
  return name.size() >= prefix.size() + suffix.size() && name.substr(0, prefix.size()) == prefix &&
         name.substr(name.size() - suffix.size()) == suffix;
}

// Manifest files of one steamapps folder, in listing order.
std::vector<fs::path> manifests_in(const std::string& folder) {
  std::vector<fs::path> found;
  platform::FolderListing listing(folder);
  std::string_view name;
  platform::EntryKind kind;
  // The entry kind is not checked here; read_text later turns away anything that is not a regular
  // file.
  while (listing.next(name, kind))
    if (is_manifest_name(name)) found.push_back(util::u8path(folder) / util::u8path(name));
  return found;
}

}  // namespace

const std::vector<std::string>& TOOL_APPIDS() {
  static const std::vector<std::string> ids = {"1826330", "1493710", "1391110", "1070560",
                                               "1420170", "2180100", "228980",  "1887720"};
  return ids;
}

bool _is_tool_name(std::string_view name) {
  static constexpr std::string_view kMarks[] = {"proton", "steam linux runtime",
                                                "steamworks common", "redistributable"};
  // A mark counts at any position in the name, not only at its start.
  for (std::size_t at = 0; at < name.size(); ++at)
    for (auto mark : kMarks)
      if (equals_at(name, at, mark, true)) return true;
  return false;
}

std::optional<std::string> steam_path() {
  // The order of the candidates decides: the first one that is an existing folder is used.
  for (const auto& candidate : platform::steam_install_candidates())
    if (is_dir(candidate)) return util::u8string(candidate);
  return std::nullopt;
}

std::vector<std::string> _library_paths(std::string_view view) {
  std::vector<std::string> paths;
  for (std::size_t at = 0; at < view.size();) {
    // The key's letter case must match here, unlike in _acf_value.
    auto match = pair_at(view, at, "\"path\"", false);
    if (!match) {
      ++at;
      continue;
    }
    // Going on behind the closing quote keeps the value itself from being searched for keys.
    at = match->second;
    if (!match->first.empty()) paths.push_back(replace_all(match->first, "\\\\", "\\"));
  }
  return paths;
}

std::vector<std::string> library_folders(const std::string& steam_folder) {
  const fs::path main = util::u8path(steam_folder) / "steamapps";
  // The main folder goes in first and unchecked, so the result has at least one entry even when
  // libraryfolders.vdf cannot be read.
  std::vector<std::string> folders{util::u8string(main)};
  if (auto text = read_text(main / "libraryfolders.vdf")) {
    for (const auto& path : _library_paths(*text)) {
      const fs::path apps = util::u8path(path) / "steamapps";
      if (is_dir(apps)) folders.push_back(util::u8string(apps));
    }
  }
  std::vector<std::string> unique;
  std::unordered_set<std::string> seen;
  for (auto& folder : folders)
    if (seen.insert(util::lower_utf8(folder)).second) unique.push_back(std::move(folder));
  return unique;
}

std::optional<std::string> _acf_value(std::string_view text, std::string_view key) {
  const std::string quoted = "\"" + std::string(key) + "\"";
  // Tries every quote as the start of the key, closing quotes and those around values included;
  // pair_at turns away the ones that do not fit.
  for (std::size_t at = text.find('"'); at != std::string_view::npos; at = text.find('"', at + 1)) {
    if (auto match = pair_at(text, at, quoted, true)) return std::move(match->first);
  }
  return std::nullopt;
}

std::vector<InstalledGame> installed_games() {
  std::vector<InstalledGame> games;
  const auto steam = steam_path();
  if (!steam) return games;
  const auto& tools = TOOL_APPIDS();
  std::unordered_set<std::string> seen;
  for (const auto& folder : library_folders(*steam)) {
    for (const auto& manifest : manifests_in(folder)) {
      const auto text = read_text(manifest);
      if (!text) continue;
      auto appid = _acf_value(*text, "appid");
      auto name = _acf_value(*text, "name");
      if (!appid || appid->empty() || !name || name->empty()) continue;
      // Tools are filtered by id and then by name, so a tool missing from the id list can still be
      // caught by its name.
      if (std::find(tools.begin(), tools.end(), *appid) != tools.end()) continue;
      if (_is_tool_name(*name)) continue;
      // insert copies the id, so moving it into the result below is harmless to the set.
      if (!seen.insert(*appid).second) continue;  // the first library wins
      games.push_back({std::move(*appid), std::move(*name),
                       _acf_value(*text, "installdir").value_or("")});
    }
  }
  std::vector<std::pair<std::string, InstalledGame>> keyed;
  keyed.reserve(games.size());
  // Lower-casing once per game spares doing it in every comparison. std::move is only a cast, so
  // the name is still intact when the key is made from it; the game is moved when the pair is
  // built.
  for (auto& game : games) keyed.emplace_back(util::lower_utf8(game.name), std::move(game));
  // A stable sort keeps games of equal name in library and listing order.
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  games.clear();
  for (auto& [key, game] : keyed) games.push_back(std::move(game));
  return games;
}

}  // namespace lumetra::steam
