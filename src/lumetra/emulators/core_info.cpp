// RetroArch's user configuration as RetroArch itself starts it, and the core information files.
#include "lumetra/emulators/core_info.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>

#include "lumetra/emulators/config_paths.hpp"
#include "lumetra/emulators/emulators.hpp"
#include "platform/exe_search.hpp"
#include "platform/files.hpp"
#include "util/fs.hpp"
#include "util/paths.hpp"
#include "util/text_lines.hpp"
#include "util/trim.hpp"
#include "util/utf8_text.hpp"

namespace lumetra::emulators {

namespace fs = std::filesystem;

namespace {

// Carriage returns are trimmed too, so files with Windows line ends read the same.
std::string trim(std::string_view text) { return std::string(util::trim(text, " \t\r")); }

// The key = "value" pairs of a RetroArch-style file, in file order (a later line of the same key
// wins when the caller keeps the last).
std::vector<std::pair<std::string, std::string>> settings_of(const std::string& text) {
  // A quoted value ends at its next quote and the rest of the line is dropped: name = "A = B" #
  // note gives A = B, split at the first equals sign. Without a closing quote the remainder is
  // taken. Unquoted values are kept whole, and "#" marks a comment only in the first column.
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& line : util::split_lines(text)) {
    const auto eq = line.find('=');
    if (eq == std::string::npos || line.empty() || line[0] == '#') continue;
    std::string key = trim(std::string_view(line).substr(0, eq));
    std::string value = trim(std::string_view(line).substr(eq + 1));
    if (key.empty()) continue;
    if (value.size() >= 2 && value.front() == '"') {
      const auto close = value.find('"', 1);
      value = close == std::string::npos ? value.substr(1) : value.substr(1, close - 1);
    }
    out.emplace_back(std::move(key), std::move(value));
  }
  return out;
}

std::string setting(const std::vector<std::pair<std::string, std::string>>& settings, std::string_view key) {
  // Runs through to the end on purpose, so the last of several equal keys wins. An absent key
  // gives an empty text, the same as an empty value.
  std::string value;
  for (const auto& [k, v] : settings)
    if (k == key) value = v;
  return value;
}

// A folder as RetroArch reads it from its configuration: "~" is the home folder and a leading
// ":" the folder of the RetroArch program.
fs::path retroarch_folder(const std::string& value, const fs::path& exe) {
  // An empty path tells core_info that no folder is configured.
  if (value.empty()) return {};
  if (value[0] == '~') {
    const std::string home = platform::process_env("HOME");
    if (home.empty()) return {};
    return util::u8path(home + value.substr(1));
  }
  // ":/info" becomes "info" in the program's folder. relative_path drops the leading slash; with
  // it, joining would discard the program's folder and give "/info".
  if (value[0] == ':') return exe.parent_path() / util::u8path(value.substr(1)).relative_path();
  return util::u8path(value);
}

bool is_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

}  // namespace

// Creates a missing user configuration as a copy of the system's skeleton file, and does nothing
// unless the profile uses a user configuration and names a skeleton.
void seed_retroarch_cfg(const platform::Profile& profile, const fs::path& cfg) {
  if (cfg.empty() || profile.retroarch_config != platform::RetroArchConfigPlace::UserConfig) return;
  if (profile.retroarch_skeleton_cfg.empty()) return;
  // Held from the check to the write, so two callers cannot both find the file missing and one
  // overwrite what the other has since put there.
  std::lock_guard lock(emulator_files_mutex());
  std::error_code ec;
  // When the state of the file cannot be determined it is treated like an existing one and left
  // alone.
  if (fs::exists(cfg, ec) || ec) return;
  const auto skeleton = util::read_file(profile.retroarch_skeleton_cfg);
  if (!skeleton) return;
  fs::create_directories(cfg.parent_path(), ec);
  // a failure here leaves the file missing, and the caller's own write reports it
  platform::atomic_write(cfg, *skeleton, nullptr);
}

void seed_retroarch_cfg(const fs::path& cfg) { seed_retroarch_cfg(platform::current_profile(), cfg); }

// Returns nothing only when the file cannot be read; absent keys become empty fields. The two
// savestate fields are lower-cased because netplay_capable compares them with lower-case words.
std::optional<CoreInfo> read_core_info(const fs::path& file) {
  const auto text = util::read_file(file);
  if (!text) return std::nullopt;
  const auto settings = settings_of(*text);
  CoreInfo info;
  info.file = file;
  info.display_name = setting(settings, "display_name");
  info.savestate = util::lower_ascii(setting(settings, "savestate"));
  info.savestate_features = util::lower_ascii(setting(settings, "savestate_features"));
  const std::string extensions = setting(settings, "supported_extensions");
  std::size_t start = 0;
  // Splits at "|" and skips empty pieces: "iso|CUE||bin" gives iso, cue and bin. The last piece
  // has no bar behind it and ends the loop.
  while (start <= extensions.size()) {
    const auto bar = extensions.find('|', start);
    const auto piece = util::lower_ascii(
        trim(extensions.substr(start, bar == std::string::npos ? std::string::npos : bar - start)));
    if (!piece.empty()) info.extensions.push_back(piece);
    if (bar == std::string::npos) break;
    start = bar + 1;
  }
  return info;
}

std::optional<CoreInfo> core_info(const Json& config, const fs::path& core) {
  const auto profile = platform::current_profile();
  // The information file shares the core's name: "snes9x_libretro.so" leads to
  // "snes9x_libretro.info".
  const std::string name = core.stem().string() + ".info";
  const fs::path exe = emulator_path(config, "retroarch");
  std::vector<fs::path> folders;
  if (!exe.empty()) {
    // RetroArch reads the folder its configuration names, and only that one when it is set
    if (const auto text = util::read_file(retroarch_cfg(config))) {
      const auto folder = retroarch_folder(setting(settings_of(*text), "libretro_info_path"), exe);
      if (!folder.empty()) folders.push_back(folder);
    }
  }
  // The order is the order of preference: the configured folder, the core's own folder, the
  // system's folders, then "info" beside RetroArch. The first folder holding the file decides,
  // even if reading it then fails.
  folders.push_back(core.parent_path());
  for (const auto& dir : profile.system_core_info_dirs) folders.emplace_back(dir);
  if (!exe.empty()) folders.push_back(exe.parent_path() / "info");
  for (const auto& folder : folders) {
    if (is_file(folder / name)) return read_core_info(folder / name);
  }
  return std::nullopt;
}

// Silence counts in the core's favour: only an explicit "false" or a feature level other than
// "deterministic", such as "basic", rules it out.
bool netplay_capable(const CoreInfo& info) {
  if (info.savestate == "false") return false;
  return info.savestate_features.empty() || info.savestate_features == "deterministic";
}

std::vector<fs::path> installed_cores(const Json& config) {
  const auto profile = platform::current_profile();
  std::vector<fs::path> cores;
  for (const auto& folder : core_folders(profile, config)) {
    std::vector<fs::path> here;
    std::error_code ec;
    // An error ends the scan of this folder only and keeps what was found so far; a folder that
    // does not exist adds nothing.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
      const std::string file = it->path().filename().string();
      if (file.size() > profile.core_suffix.size() &&
          file.compare(file.size() - profile.core_suffix.size(), std::string::npos, profile.core_suffix) == 0 &&
          is_file(it->path()))
        here.push_back(it->path());
    }
    // Directory order is unspecified, so each folder is sorted by itself while the folders keep
    // their own order. A core present in two folders is listed twice.
    std::sort(here.begin(), here.end());
    cores.insert(cores.end(), here.begin(), here.end());
  }
  return cores;
}

std::string core_stem(const fs::path& core) {
  std::string name = core.stem().string();
  // 9 is the length of "_libretro". Every occurrence goes, so "snes9x_libretro.so" gives "snes9x".
  for (std::size_t at; (at = name.find("_libretro")) != std::string::npos;) name.erase(at, 9);
  return name;
}

}  // namespace lumetra::emulators
