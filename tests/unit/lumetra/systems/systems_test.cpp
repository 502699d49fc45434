/*
 * Checks the catalog of game systems and the guess of a system from a file extension and its
 * folder. The catalog tests pin the ids, their order and the exact text of two records. The guess
 * tests first run whole paths through guess_system, then call _folder_score, _segment_system and
 * _normalise_segment by themselves, to show how a folder name is cleaned, scored and decided.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "lumetra/systems/systems.hpp"
#include "util/json_text.hpp"

namespace sys = lumetra::systems;

TEST(Catalog, HasTheThirtyFiveSystemsInOrder) {
  std::vector<std::string> ids;
  for (const auto& s : sys::SYSTEMS()) ids.push_back(s.id);
  // Compared as a sequence: a new system needs its place here, in the count below and in the
  // candidate lists of the extensions it shares.
  const std::vector<std::string> expected = {
      "atari2600", "atari7800", "lynx",   "colecovision", "msx",   "nes",        "sms",
      "gb",        "genesis",   "sega32x", "segacd",      "snes",  "gg",         "pce",
      "neogeo",    "arcade",    "naomi",  "atomiswave",   "ngp",   "ws",         "vb",
      "gba",       "gbc",       "n64",    "psx",          "saturn", "threedo",   "dreamcast",
      "nds",       "ps2",       "psp",    "gamecube",     "wii",   "steam",      "other"};
  EXPECT_EQ(ids, expected);
  EXPECT_EQ(sys::all_systems().size(), 35u);
}

TEST(Catalog, RecordsAsDictionariesKeepFieldOrder) {
  // Compares the text itself, so a change of field order or of the spacing after commas and colons
  // fails too.
  EXPECT_EQ(lumetra::util::dumps_api(sys::get("psx")->to_dict()),
            R"({"id": "psx", "name": "PlayStation", "manufacturer": "Sony", "extensions": )"
            R"(["cue", "chd", "pbp", "m3u", "bin", "img", "mdf", "iso", "ecm"], )"
            R"("libretro_name": "Sony - PlayStation", "default_core": "swanstation", )"
            R"("icon": "disc", "year": 1994, "color": "#8a8f98"})");
  EXPECT_EQ(lumetra::util::dumps_api(sys::get("other")->to_dict()),
            R"({"id": "other", "name": "Other", "manufacturer": "PC", "extensions": [], )"
            R"("libretro_name": "", "default_core": "", "icon": "app", "year": 2100, )"
            R"("color": "#00c896"})");
  const auto* sms = sys::get("sms");
  // Ends the test here on null, since the pointer is read next.
  ASSERT_NE(sms, nullptr);
  EXPECT_EQ(sms->libretro_name, "Sega - Master System - Mark III");
  EXPECT_EQ(sys::get("genesis")->name, "Sega Genesis / Mega Drive");
  EXPECT_EQ(sys::get("steam")->color, "#66c0f4");
  EXPECT_EQ(sys::get("n64")->default_core, "mupen64plus_next");
  EXPECT_EQ(sys::get("nope"), nullptr);
}

TEST(Catalog, EveryIconIsOneOfTheSixKinds) {
  const std::set<std::string> kinds = {"cartridge", "handheld", "disc", "nes", "steam", "app"};
  for (const auto& s : sys::SYSTEMS()) EXPECT_TRUE(kinds.count(s.icon)) << s.id;
}

TEST(Catalog, SharedExtensionsListTheirSystemsInCatalogOrder) {
  using V = std::vector<std::string>;
  // Leading dots and letter case do not matter: ".ISO" gives the same list as "iso". An extension
  // no system has gives an empty list.
  const std::vector<std::pair<std::string, V>> table = {
      {"bin", {"genesis", "sega32x", "segacd", "naomi", "atomiswave", "psx", "saturn", "ps2"}},
      {"iso", {"segacd", "psx", "saturn", "threedo", "ps2", "psp", "gamecube", "wii"}},
      {"chd", {"segacd", "pce", "naomi", "atomiswave", "psx", "saturn", "threedo", "dreamcast", "ps2", "psp"}},
      {"cue", {"segacd", "pce", "psx", "saturn", "threedo", "dreamcast"}},
      {"zip", {"neogeo", "arcade", "naomi", "atomiswave"}},
      {"cso", {"ps2", "psp"}},
      {"mdf", {"psx", "ps2"}},
      {"pbp", {"psx", "psp"}},
      {"rvz", {"gamecube", "wii"}},
      {"nkit", {"gamecube", "wii"}},
      {"sfc", {"snes"}},
      {"ccd", {"saturn"}},
      {".ISO", {"segacd", "psx", "saturn", "threedo", "ps2", "psp", "gamecube", "wii"}},
      {"..Gba", {"gba"}},
      {"exe", {}},
  };
  for (const auto& [ext, ids] : table) EXPECT_EQ(sys::candidates_for_ext(ext), ids) << ext;
}

TEST(Guess, EdgeCases) {
  struct Case {
    const char* ext;
    const char* folder;
    std::optional<std::string> expected;
  };
  // Two rules meet here. A folder that names a system wins, even one the extension does not belong
  // to, and the folder nearest the file goes first: /r/PS2/SNES gives snes. Without such a folder
  // the extension decides, and not always by the first candidate: "iso" gives ps2, though segacd
  // heads its list. "zip" alone stays undecided.
  const Case cases[] = {
      {"bin", "D:\\Roms\\Dreamcast", "dreamcast"},
      {"bin", "/data/roms/stuff", "genesis"},
      {"iso", "/data/roms/stuff", "ps2"},
      {"cso", "/data/roms/stuff", "ps2"},
      {"rvz", "/data/roms/stuff", "gamecube"},
      {"zip", "/data/roms/Arcade", "arcade"},
      {"zip", "/data/roms/Neo Geo", "neogeo"},
      {"zip", "/data/roms/stuff", std::nullopt},
      {"7z", "", std::nullopt},
      {"gb", "/r/Game Boy Color", "gbc"},
      {"gb", "/r/Game Boy Advance", "gba"},
      {"iso", "/r/PlayStation 2", "ps2"},
      {"iso", "/r/Sony PlayStation Portable", "psp"},
      {"ngp", "/r/Neo Geo Pocket Color", "ngp"},
      {"iso", "/r/PS2/SNES", "snes"},
      {"bin", "/r/md gg", "gg"},
      {"iso", "/r/PS1/Metal Gear Solid (GC)", "gamecube"},
      {"iso", "/r/Tips One", "psx"},
      {"iso", "/r/logic", "ps2"},
      {"bin", "/home/ds/roms/misc", "nds"},
      {"ccd", "/r/misc", "saturn"},
      {"m3u", "/r/misc", "psx"},
      {"m3u", "/r/Saturn", "saturn"},
      {".ISO", "/r/misc", "ps2"},
      {"exe", "/r/misc", std::nullopt},
      {"exe", "/r/SNES", "snes"},  // a naming folder decides whatever the extension
      {"sfc", "C:\\\\Users//x\\\\", "snes"},
      {"iso", "/r/Neo-Geo", "neogeo"},
      {"zip", "/r/coin-op", "arcade"},
      {"iso", "/r/___/", "ps2"},
      {"iso", "/r/Wii U Backups", "wii"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(sys::guess_system(c.ext, c.folder), c.expected) << c.ext << " in " << c.folder;
}

TEST(Guess, FolderScoreIsTheLongestMatchingAliasPlusTwo) {
  const std::string text = "game boy color";
  const std::set<std::string_view> words = {"game", "boy", "color"};
  // "game boy color" has 14 characters, so 14 + 2 = 16; for "gb" the best match is "game boy" with
  // 8, so 10.
  EXPECT_EQ(sys::_folder_score(text, words, "gbc"), 16);
  EXPECT_EQ(sys::_folder_score(text, words, "gb"), 10);
  EXPECT_EQ(sys::_folder_score(text, words, "snes"), 0);
  EXPECT_EQ(sys::_folder_score(text, words, "steam"), 0);
  // single words match only whole words
  EXPECT_EQ(sys::_folder_score("logic", {"logic"}, "gamecube"), 0);
}

TEST(Guess, SegmentTiesGoToTheIdThatSortsLast) {
  // Both words are two letters long and score 2 + 2 = 4. "gg" sorts after "genesis", and the order
  // of the words does not change that.
  EXPECT_EQ(sys::_segment_system("md gg"), "gg");
  EXPECT_EQ(sys::_segment_system("gg md"), "gg");
  EXPECT_EQ(sys::_segment_system("my games"), std::nullopt);
  // Letters become lower case, digits stay, runs of other characters become one space, and the
  // ends are trimmed.
  EXPECT_EQ(sys::_normalise_segment("  Sony -- PlayStation_2!! "), "sony playstation 2");
}
