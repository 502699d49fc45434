// Which files are a game's saves, where they are looked for, and the game's cloud key.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "lumetra/cloudsave/cloudsave.hpp"
#include "lumetra/config/config.hpp"
#include "lumetra/emulators/config_paths.hpp"
#include "lumetra/emulators/emulators.hpp"
#include "platform/files.hpp"
#include "util/hash.hpp"
#include "util/json_access.hpp"
#include "util/paths.hpp"
#include "util/utf8_text.hpp"

namespace fs = std::filesystem;

namespace lumetra::cloudsave {
namespace {

// Lower case and with the dot, because is_save_name compares them with a lowered name cut at its
// last dot.
constexpr std::string_view kSaveExtensions[] = {".mcd", ".srm", ".mcr", ".sav",  ".sram",
                                                ".fla", ".rtc", ".ram", ".dsv", ".eep"};

bool is_dir(const fs::path& path) {
  std::error_code ec;
  return !path.empty() && fs::is_directory(path, ec);
}

// Name ends in ".state", digits, then optionally ".auto" (any case).
bool is_state_name(std::string_view lower) {
  // The endings come off from the right: "game.state3.auto" becomes "game.state3", then
  // "game.state". Without digits or ".auto" the name passes just as well.
  if (lower.ends_with(".auto")) lower.remove_suffix(5);
  while (!lower.empty() && lower.back() >= '0' && lower.back() <= '9') lower.remove_suffix(1);
  return lower.ends_with(".state");
}

// A value from a RetroArch configuration as a folder: "~" is the home folder, ":" the
// executable's own folder, as RetroArch reads them.
fs::path cfg_folder(const std::string& value, const fs::path& exe_dir) {
  // The separator is cut off with the prefix, since joining "/saves" to a folder would replace
  // that folder. ":/saves" thus becomes "saves" below exe_dir.
  if (value.starts_with("~/") || value == "~")
    return platform::home_folder() / util::u8path(value.size() > 2 ? value.substr(2) : "");
  if (value.starts_with(":/") || value.starts_with(":\\")) return exe_dir / util::u8path(value.substr(2));
  return util::u8path(value);
}

// The savefile_directory and savestate_directory values of a retroarch.cfg that name folders.
void add_cfg_folders(const fs::path& cfg, const fs::path& exe_dir, std::vector<fs::path>& roots) {
  std::ifstream in(cfg, std::ios::binary);
  if (!in) return;
  std::stringstream buffer;
  buffer << in.rdbuf();
  std::istringstream lines(util::drop_invalid_utf8(buffer.str()));
  std::string line;
  while (std::getline(lines, line)) {
    std::string_view rest = line;
    // A longer setting name that starts the same way gets past this test, but is dropped below
    // where "=" must follow.
    if (rest.starts_with("savefile_directory")) rest.remove_prefix(18);
    else if (rest.starts_with("savestate_directory")) rest.remove_prefix(19);
    else continue;
    while (rest.starts_with(' ')) rest.remove_prefix(1);
    if (!rest.starts_with('=')) continue;
    rest.remove_prefix(1);
    while (rest.starts_with(' ')) rest.remove_prefix(1);
    if (!rest.starts_with('"')) continue;
    rest.remove_prefix(1);
    const auto end = rest.find('"');
    if (end == std::string_view::npos) continue;
    const std::string value(rest.substr(0, end));
    // These name no folder of their own; retroarch_roots adds the usual "saves" and "states"
    // folders itself.
    if (value.empty() || value == "default") continue;
    const fs::path folder = cfg_folder(value, exe_dir);
    if (is_dir(folder)) roots.push_back(folder);
  }
}

// The folders where the configured RetroArch keeps saves and states.
std::vector<fs::path> retroarch_roots() {
  std::vector<fs::path> roots;
  const Json config = config::load();
  const std::string exe = emulators::emulator_path(config, "retroarch");
  // Without a configured RetroArch only the ROM's own folder is searched.
  if (exe.empty()) return roots;
  const fs::path exe_dir = util::u8path(exe).parent_path();
  for (const char* name : {"saves", "states"})
    if (is_dir(exe_dir / name)) roots.push_back(exe_dir / name);
  add_cfg_folders(exe_dir / "retroarch.cfg", exe_dir, roots);
  // where this system's RetroArch really reads its configuration (a user folder on Linux)
  const fs::path user_cfg = emulators::retroarch_cfg(config);
  // The same file is not read twice. A ":" in the user's file still counts from exe_dir, so that
  // folder is passed on, not the file's.
  if (!user_cfg.empty() && user_cfg != exe_dir / "retroarch.cfg") {
    for (const char* name : {"saves", "states"})
      if (is_dir(user_cfg.parent_path() / name)) roots.push_back(user_cfg.parent_path() / name);
    add_cfg_folders(user_cfg, exe_dir, roots);
  }
  return roots;
}

}  // namespace

bool enabled() { return util::truthy_member(config::load(), "cloud_saves", true); }

// The folder and the extension play no part, so that machines keeping the ROM in different places
// share a key. "Star Quest (USA).sfc" on "snes" reduces to "starquestusa", and the digest covers
// "snes:starquestusa". A missing system shows as "x" in the key but is hashed as an empty text.
// Changing any of these steps would cut existing cloud copies off from their games.
std::string game_key(const Json& game) {
  const std::string file = util::text_member(game, "file");
  const std::string stem = util::u8path(file).stem().string();
  const std::string lower = util::lower_utf8(stem);
  std::string base;
  for (char c : lower)
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) base.push_back(c);
  const Json& system = util::member(game, "system");
  const std::string system_id = system.is_string() ? system.get<std::string>() : std::string();
  const std::string digest = util::sha1_hex_prefix(system_id + ":" + base, 16);
  return "cs-" + (system.is_string() ? system_id : std::string("x")) + "-" + digest;
}

// The ROM's folder comes first, then each RetroArch root followed by its direct subfolders; deeper
// levels are not searched. Subfolders are sorted because a directory iterator promises no order,
// and the order here decides the order of find_files.
std::vector<fs::path> _save_dirs(const fs::path& rom) {
  std::vector<fs::path> dirs;
  auto add = [&](const fs::path& dir) {
    for (const auto& known : dirs)
      if (known.native() == dir.native()) return;
    dirs.push_back(dir);
  };
  if (is_dir(rom.parent_path())) add(rom.parent_path());
  for (const auto& root : retroarch_roots()) {
    add(root);
    std::error_code ec;
    std::vector<fs::path> subs;
    for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code kind;
      if (it->is_directory(kind)) subs.push_back(it->path());
    }
    std::sort(subs.begin(), subs.end());
    for (const auto& sub : subs) add(sub);
  }
  return dirs;
}

bool is_save_name(std::string_view name) {
  const std::string lower = util::lower_ascii(name);
  const auto dot = lower.rfind('.');
  if (dot != std::string::npos) {
    const std::string_view ext = std::string_view(lower).substr(dot);
    for (auto known : kSaveExtensions)
      if (ext == known) return true;
  }
  return is_state_name(lower);
}

bool is_save_of(std::string_view name, std::string_view stem) {
  // The length test keeps the index in range and asks for at least one character after the dot.
  // For the stem "Game", "Game.srm" has its dot at index 4, while "Game 2.srm" has a space there
  // and is refused.
  if (name.size() <= stem.size() + 1 || name[stem.size()] != '.') return false;
  if (util::lower_utf8(name.substr(0, stem.size())) != util::lower_utf8(stem)) return false;
  return is_save_name(name);
}

// A folder that cannot be read adds nothing and the search goes on. Paths are compared whole, so
// files of the same name in two folders both stay in the list.
std::vector<fs::path> find_files(const Json& game) {
  std::vector<fs::path> found;
  const std::string file = util::text_member(game, "file");
  if (file.empty()) return found;
  const fs::path rom = util::u8path(file);
  const std::string stem = rom.stem().string();
  for (const auto& dir : _save_dirs(rom)) {
    std::error_code ec;
    std::vector<fs::path> here;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code kind;
      if (!it->is_regular_file(kind)) continue;
      if (!is_save_of(it->path().filename().string(), stem)) continue;
      here.push_back(it->path());
    }
    std::sort(here.begin(), here.end());
    for (const auto& path : here)
      if (std::find(found.begin(), found.end(), path) == found.end()) found.push_back(path);
  }
  return found;
}

}  // namespace lumetra::cloudsave
