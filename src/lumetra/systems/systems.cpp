/*
 * Holds the console catalog and guesses a ROM's system from its folder path first and its
 * extension second. The tables are built on first use and then stay unchanged, and lookups()
 * indexes them by id and extension. For a guess, the path is cut into pieces from the innermost
 * outwards, each piece is normalised and scored against the aliases of the systems, and the first
 * piece that scores decides. Only when no piece does is the extension looked up, with EXT_DEFAULT
 * settling extensions that several systems share.
 */
#include "lumetra/systems/systems.hpp"
#include "util/utf8_text.hpp"

#include <algorithm>
#include <unordered_map>

#include <nlohmann/json.hpp>

namespace lumetra::systems {
namespace {

// Fields are given by position, so they must follow the member order of System. The order of the
// rows matters beyond display: an extension shared by several systems and without a default goes
// to the first row listing it, so "cso" goes to ps2 and not psp.
std::vector<System> build_catalog() {
  using V = std::vector<std::string>;
  return {
      {"atari2600", "Atari 2600", "Atari", V{"a26"}, "Atari - 2600", "stella", "cartridge", 1977, "#8b3a1b"},
      {"atari7800", "Atari 7800", "Atari", V{"a78"}, "Atari - 7800", "prosystem", "cartridge", 1986, "#a4471f"},
      {"lynx", "Atari Lynx", "Atari", V{"lnx"}, "Atari - Lynx", "handy", "handheld", 1989, "#c0392b"},
      {"colecovision", "ColecoVision", "Coleco", V{"col"}, "Coleco - ColecoVision", "gearcoleco", "cartridge", 1982, "#7f8c8d"},
      {"msx", "MSX", "Microsoft", V{"mx1", "mx2", "dsk"}, "Microsoft - MSX", "bluemsx", "cartridge", 1983, "#2c3e50"},
      {"nes", "Nintendo Entertainment System", "Nintendo", V{"nes", "unf", "unif", "fds"}, "Nintendo - Nintendo Entertainment System", "mesen", "nes", 1983, "#e60012"},
      {"sms", "Sega Master System", "Sega", V{"sms"}, "Sega - Master System - Mark III", "genesis_plus_gx", "cartridge", 1985, "#2980b9"},
      {"gb", "Game Boy", "Nintendo", V{"gb"}, "Nintendo - Game Boy", "gambatte", "handheld", 1989, "#9bbc0f"},
      {"genesis", "Sega Genesis / Mega Drive", "Sega", V{"md", "gen", "smd", "bin"}, "Sega - Mega Drive - Genesis", "genesis_plus_gx", "cartridge", 1988, "#1e63d0"},
      {"sega32x", "Sega 32X", "Sega", V{"32x", "bin"}, "Sega - 32X", "picodrive", "cartridge", 1994, "#154360"},
      {"segacd", "Sega CD", "Sega", V{"cue", "chd", "iso", "bin"}, "Sega - Mega-CD - Sega CD", "genesis_plus_gx", "disc", 1991, "#5499c7"},
      {"snes", "Super Nintendo", "Nintendo", V{"sfc", "smc", "swc", "fig"}, "Nintendo - Super Nintendo Entertainment System", "snes9x", "cartridge", 1990, "#7c5cff"},
      {"gg", "Game Gear", "Sega", V{"gg"}, "Sega - Game Gear", "genesis_plus_gx", "handheld", 1990, "#e23b6d"},
      {"pce", "TurboGrafx-16 / PC Engine", "NEC", V{"pce", "sgx", "cue", "chd"}, "NEC - PC Engine - TurboGrafx 16", "mednafen_pce", "cartridge", 1987, "#e67e22"},
      {"neogeo", "Neo Geo", "SNK", V{"neo", "zip"}, "SNK - Neo Geo", "fbneo", "cartridge", 1990, "#c0392b"},
      {"arcade", "Arcade", "Arcade", V{"zip", "7z"}, "FBNeo - Arcade Games", "fbneo", "cartridge", 1985, "#f39c12"},
      {"naomi", "Sega NAOMI", "Sega", V{"zip", "bin", "dat", "lst", "chd"}, "Sega - NAOMI", "flycast", "cartridge", 1998, "#2c9c6a"},
      {"atomiswave", "Sega Atomiswave", "Sega", V{"zip", "bin", "chd"}, "Sega - Atomiswave", "flycast", "cartridge", 2003, "#1f7a52"},
      {"ngp", "Neo Geo Pocket Color", "SNK", V{"ngp", "ngc"}, "SNK - Neo Geo Pocket Color", "mednafen_ngp", "handheld", 1998, "#e74c3c"},
      {"ws", "WonderSwan", "Bandai", V{"ws", "wsc"}, "Bandai - WonderSwan Color", "mednafen_wswan", "handheld", 1999, "#16a085"},
      {"vb", "Virtual Boy", "Nintendo", V{"vb", "vboy"}, "Nintendo - Virtual Boy", "mednafen_vb", "handheld", 1995, "#c0392b"},
      {"gba", "Game Boy Advance", "Nintendo", V{"gba"}, "Nintendo - Game Boy Advance", "mgba", "handheld", 2001, "#5b2d8e"},
      {"gbc", "Game Boy Color", "Nintendo", V{"gbc"}, "Nintendo - Game Boy Color", "gambatte", "handheld", 1998, "#c159c0"},
      {"n64", "Nintendo 64", "Nintendo", V{"n64", "z64", "v64", "ndd"}, "Nintendo - Nintendo 64", "mupen64plus_next", "cartridge", 1996, "#009e49"},
      {"psx", "PlayStation", "Sony", V{"cue", "chd", "pbp", "m3u", "bin", "img", "mdf", "iso", "ecm"}, "Sony - PlayStation", "swanstation", "disc", 1994, "#8a8f98"},
      {"saturn", "Sega Saturn", "Sega", V{"chd", "cue", "iso", "bin", "ccd"}, "Sega - Saturn", "mednafen_saturn", "disc", 1994, "#3d4bb0"},
      {"threedo", "3DO", "Panasonic", V{"iso", "chd", "cue"}, "The 3DO Company - 3DO", "opera", "disc", 1993, "#34495e"},
      {"dreamcast", "Sega Dreamcast", "Sega", V{"gdi", "cdi", "chd", "cue"}, "Sega - Dreamcast", "flycast", "disc", 1998, "#f07a1a"},
      {"nds", "Nintendo DS", "Nintendo", V{"nds"}, "Nintendo - Nintendo DS", "melonds", "handheld", 2004, "#3aa0e0"},
      {"ps2", "PlayStation 2", "Sony", V{"iso", "chd", "bin", "cso", "mdf", "nrg"}, "Sony - PlayStation 2", "pcsx2", "disc", 2000, "#1b3a8f"},
      {"psp", "PlayStation Portable", "Sony", V{"iso", "cso", "chd", "pbp"}, "Sony - PlayStation Portable", "ppsspp", "handheld", 2004, "#2c3e70"},
      {"gamecube", "Nintendo GameCube", "Nintendo", V{"iso", "rvz", "gcm", "gcz", "ciso", "nkit"}, "Nintendo - GameCube", "dolphin", "disc", 2001, "#6a5acd"},
      {"wii", "Nintendo Wii", "Nintendo", V{"wbfs", "rvz", "iso", "wad", "nkit"}, "Nintendo - Wii", "dolphin", "disc", 2006, "#12a0e8"},
      {"steam", "Steam", "Valve", V{}, "", "", "steam", 2003, "#66c0f4"},
      {"other", "Other", "PC", V{}, "", "", "app", 2100, "#00c896"},
  };
}

// The order of entries does not affect a guess, as _segment_system settles ties by id. Aliases are
// separate from extensions: a folder named "ngc" means gamecube, while a file ending in "ngc" in
// an unnamed folder goes to ngp. The systems steam and other have no entry here, so no folder can
// name them.
std::vector<std::pair<std::string, std::vector<std::string>>> build_aliases() {
  return {
      {"nes", {"nes", "famicom", "fc", "nintendo entertainment system"}},
      {"snes", {"snes", "sfc", "super famicom", "superfamicom", "super nintendo", "supernintendo", "supernes", "super nes"}},
      {"n64", {"n64", "nintendo 64", "nintendo64"}},
      {"gb", {"gb", "gameboy", "game boy"}},
      {"gbc", {"gbc", "gameboy color", "game boy color"}},
      {"gba", {"gba", "gameboy advance", "game boy advance"}},
      {"nds", {"nds", "ds", "nintendo ds", "nintendods"}},
      {"vb", {"vb", "virtualboy", "virtual boy"}},
      {"gamecube", {"gc", "gcn", "ngc", "gamecube", "game cube", "nintendo gamecube", "nkit"}},
      {"wii", {"wii", "nintendo wii", "wbfs"}},
      {"genesis", {"genesis", "gen", "md", "smd", "megadrive", "mega drive", "sega genesis", "sega megadrive", "sega mega drive"}},
      {"sms", {"sms", "master system", "mastersystem", "sega master system", "mark iii"}},
      {"gg", {"gg", "gamegear", "game gear"}},
      {"sega32x", {"32x", "sega 32x"}},
      {"segacd", {"segacd", "sega cd", "megacd", "mega cd", "scd"}},
      {"saturn", {"saturn", "ss", "sega saturn", "segasaturn"}},
      {"dreamcast", {"dc", "dreamcast", "sega dreamcast"}},
      {"psx", {"psx", "ps1", "ps", "psone", "ps one", "playstation", "playstation 1", "playstation1", "sony playstation"}},
      {"ps2", {"ps2", "playstation2", "playstation 2"}},
      {"psp", {"psp", "playstation portable", "playstationportable"}},
      {"pce", {"pce", "pcengine", "pc engine", "turbografx", "turbografx 16", "tg16", "turbografx16"}},
      {"neogeo", {"neogeo", "neo geo", "neo-geo", "ng", "neo geo aes", "neo geo mvs"}},
      {"arcade", {"arcade", "mame", "fbneo", "fba", "fbn", "final burn", "finalburn", "coin op", "coin-op"}},
      {"naomi", {"naomi", "sega naomi"}},
      {"atomiswave", {"atomiswave", "atomis wave", "sega atomiswave", "aw"}},
      {"ngp", {"ngp", "ngpc", "neogeo pocket", "neo geo pocket", "neo geo pocket color"}},
      {"ws", {"ws", "wsc", "wonderswan", "wonder swan"}},
      {"atari2600", {"atari2600", "atari 2600", "2600", "a2600", "vcs"}},
      {"atari7800", {"atari7800", "atari 7800", "7800", "a7800"}},
      {"lynx", {"lynx", "atari lynx"}},
      {"colecovision", {"coleco", "colecovision", "coleco vision"}},
      {"msx", {"msx", "msx2"}},
      {"threedo", {"3do", "threedo", "panasonic 3do"}},
  };
}

// Indexes over the three tables, built once and then only read.
struct Lookups {
  std::unordered_map<std::string, std::size_t> by_id;                 // id -> catalog index
  std::unordered_map<std::string, std::vector<std::string>> by_ext;   // ext -> ids, catalog order
  std::unordered_map<std::string, std::string> ext_default;
  // Points into the lists held by ALIASES(), which must therefore not change once this is built.
  std::unordered_map<std::string, const std::vector<std::string>*> aliases;
};

const Lookups& lookups() {
  // The language runs this initialiser once even when threads arrive together. It calls SYSTEMS,
  // EXT_DEFAULT and ALIASES, so none of these may call lookups() in turn.
  static const Lookups built = [] {
    Lookups l;
    const auto& catalog = SYSTEMS();
    for (std::size_t i = 0; i < catalog.size(); ++i) {
      // emplace keeps the first entry, so a repeated id would leave the later row unreachable
      // through get.
      l.by_id.emplace(catalog[i].id, i);
      for (const auto& ext : catalog[i].extensions) l.by_ext[ext].push_back(catalog[i].id);
    }
    for (const auto& [ext, id] : EXT_DEFAULT()) l.ext_default.emplace(ext, id);
    for (const auto& [id, words] : ALIASES()) l.aliases.emplace(id, &words);
    return l;
  }();
  return built;
}

bool is_alnum_ascii(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

std::string_view strip_dots(std::string_view ext) {
  while (!ext.empty() && ext.front() == '.') ext.remove_prefix(1);
  return ext;
}

// The views in the set point into the given text, which must outlive the set. Empty pieces are
// left out, so an empty text gives an empty set.
std::set<std::string_view> words_of(std::string_view normalised) {
  std::set<std::string_view> words;
  std::size_t start = 0;
  while (start <= normalised.size()) {
    auto end = normalised.find(' ', start);
    if (end == std::string_view::npos) end = normalised.size();
    if (end > start) words.insert(normalised.substr(start, end - start));
    // After the last word this becomes size + 1, which ends the loop.
    start = end + 1;
  }
  return words;
}

}  // namespace

Json System::to_dict() const {
  Json d = Json::object();
  d["id"] = id;
  d["name"] = name;
  d["manufacturer"] = manufacturer;
  d["extensions"] = extensions;
  d["libretro_name"] = libretro_name;
  d["default_core"] = default_core;
  d["icon"] = icon;
  d["year"] = year;
  d["color"] = color;
  return d;
}

// get returns pointers to elements of this vector, and they stay valid because it is never changed
// after it is built.
const std::vector<System>& SYSTEMS() {
  static const std::vector<System> catalog = build_catalog();
  return catalog;
}

const std::vector<std::pair<std::string, std::vector<std::string>>>& ALIASES() {
  static const auto aliases = build_aliases();
  return aliases;
}

const std::vector<std::pair<std::string, std::string>>& EXT_DEFAULT() {
  // An entry is consulted only when several systems list the extension. "bin" is listed by eight
  // and goes to genesis; "wad" is listed by wii alone and goes there without this table.
  static const std::vector<std::pair<std::string, std::string>> table = {
      {"bin", "genesis"}, {"iso", "ps2"}, {"cue", "psx"},  {"chd", "psx"},
      {"img", "psx"},     {"mdf", "psx"}, {"ccd", "psx"},  {"ecm", "psx"},
      {"pbp", "psx"},     {"rvz", "gamecube"}, {"wad", "wii"}, {"nkit", "gamecube"},
  };
  return table;
}

const System* get(std::string_view id) {
  const auto& l = lookups();
  // The map is keyed by std::string, so the view is copied for the lookup.
  auto it = l.by_id.find(std::string(id));
  return it == l.by_id.end() ? nullptr : &SYSTEMS()[it->second];
}

std::vector<System> all_systems() { return SYSTEMS(); }

// Gives the plain list without applying a default or the archive rule of _ext_system: "zip" gives
// neogeo, arcade, naomi and atomiswave here, though the extension alone never places such a file.
std::vector<std::string> candidates_for_ext(std::string_view ext) {
  const auto& l = lookups();
  auto it = l.by_ext.find(util::lower_ascii(strip_dots(ext)));
  return it == l.by_ext.end() ? std::vector<std::string>{} : it->second;
}

std::string _normalise_segment(std::string_view segment) {
  std::string out;
  out.reserve(segment.size());
  bool pending_space = false;
  for (unsigned char c : segment) {
    if (is_alnum_ascii(c)) {
      // The space is written only when another letter or digit follows and something precedes it,
      // so none appears at either end. "Sega - Mega Drive (EU)" becomes "sega mega drive eu".
      // Bytes outside ASCII count as separators as well.
      if (pending_space && !out.empty()) out += ' ';
      pending_space = false;
      out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c);
    } else {
      pending_space = true;
    }
  }
  return out;
}

// The best matching alias counts, with its length plus 2, and 0 means no match. Longer aliases
// thus beat shorter ones: "sega mega drive" scores 17 where "mega drive" scores 12. An id without
// aliases scores 0.
int _folder_score(std::string_view normalised, const std::set<std::string_view>& words,
                  std::string_view system_id) {
  const auto& l = lookups();
  auto it = l.aliases.find(std::string(system_id));
  if (it == l.aliases.end()) return 0;
  int best = 0;
  for (const auto& alias : *it->second) {
    // A phrase is searched for in the whole segment, since words holds single words only. A
    // one-word alias must equal a whole word, so "gb" does not match in "gba".
    const bool matches = alias.find(' ') != std::string::npos
                             ? normalised.find(alias) != std::string_view::npos
                             : words.count(alias) > 0;
    if (matches) best = std::max(best, static_cast<int>(alias.size()) + 2);
  }
  return best;
}

// Scores the segment against every system and takes the highest. For "playstation 2", psx scores
// 13 through "playstation" and ps2 scores 15 through the full phrase, so ps2 is returned.
std::optional<std::string> _segment_system(std::string_view normalised) {
  const auto words = words_of(normalised);
  int best_score = 0;
  const std::string* best_id = nullptr;
  for (const auto& [id, aliases] : ALIASES()) {
    const int score = _folder_score(normalised, words, id);
    // equal scores go to the id that sorts last
    if (score > best_score || (score == best_score && score > 0 && id > *best_id)) {
      best_score = score;
      best_id = &id;
    }
  }
  if (best_score > 0) return *best_id;
  return std::nullopt;
}

// For "/roms/SNES/Hacks/" the trailing slash is skipped, "hacks" names no system, and the next
// piece outwards gives snes. A match in an inner folder wins even when an outer one would score
// higher.
std::optional<std::string> _folder_system(std::string_view folder_hint) {
  std::size_t end = folder_hint.size();
  while (end > 0) {
    // pieces from the innermost folder outwards, split at runs of / and \ .
    while (end > 0 && (folder_hint[end - 1] == '/' || folder_hint[end - 1] == '\\')) --end;
    std::size_t start = end;
    while (start > 0 && folder_hint[start - 1] != '/' && folder_hint[start - 1] != '\\') --start;
    // Only separators were left, or the hint was empty.
    if (start == end) break;
    const auto normalised = _normalise_segment(folder_hint.substr(start, end - start));
    // A piece without ASCII letters or digits normalises to nothing and is passed over.
    if (!normalised.empty()) {
      if (auto named = _segment_system(normalised)) return named;
    }
    end = start;
  }
  return std::nullopt;
}

std::optional<std::string> _ext_system(std::string_view ext) {
  // The comparison is exact, so the caller must lower-case the extension first, as guess_system
  // does.
  if (ext == "zip" || ext == "7z") return std::nullopt;  // archives are placed only by folder
  const auto& l = lookups();
  auto it = l.by_ext.find(std::string(ext));
  if (it == l.by_ext.end() || it->second.empty()) return std::nullopt;
  const auto& candidates = it->second;
  // A single candidate is returned before the default table is looked at.
  if (candidates.size() == 1) return candidates.front();
  // a default counts only when it is one of several candidates
  if (auto d = l.ext_default.find(std::string(ext)); d != l.ext_default.end()) {
    if (std::find(candidates.begin(), candidates.end(), d->second) != candidates.end())
      return d->second;
  }
  // Several systems share the extension and no usable default exists, so the catalog order
  // decides.
  return candidates.front();
}

// A folder that names a system wins even when that system does not list the extension, so an "iso"
// under a folder named "psp" goes to psp and not to the default ps2.
std::optional<std::string> guess_system(std::string_view ext, std::string_view folder_hint) {
  if (auto named = _folder_system(folder_hint)) return named;
  return _ext_system(util::lower_ascii(strip_dots(ext)));
}

}  // namespace lumetra::systems
