/*
 * Tests the scan that turns ROM folders, Steam manifests and the user's own programs into the
 * library index. Each test lays out small files below a temporary ROM folder, scans, and checks
 * the ids, order and fields of the records. Files are collected folder by folder, disc tracks give
 * way to their sheets, and the first record with an id is kept, so the order in which files are
 * found decides which one wins. Some tests call collect_rom_files directly to check that order
 * before the index is sorted.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "library_fixture.hpp"
#include "lumetra/config/config.hpp"
#include "lumetra/library/library.hpp"
#include "lumetra/library/scanner.hpp"
#include "util/json_text.hpp"

namespace fs = std::filesystem;
using lumetra::Json;
namespace library = lumetra::library;

namespace {

class Scan : public lumetra::testing::LibraryTest {
 protected:
  Json scan() { return library::scan({roms()}); }
  // Collects one field of each game in index order, so a comparison checks the sorting too. The
  // field must be a string: get throws on null, which boxart can be.
  static std::vector<std::string> column(const Json& index, const char* key) {
    std::vector<std::string> out;
    for (const auto& g : index["games"]) out.push_back(g[key].get<std::string>());
    return out;
  }
  // Keeps only the file name, since the full path holds the temporary directory and differs
  // between runs.
  static std::vector<std::string> files(const Json& index) {
    std::vector<std::string> out;
    for (const auto& g : index["games"]) out.push_back(fs::path(g["file"].get<std::string>()).filename().string());
    return out;
  }
};

TEST_F(Scan, WritesExactlyTheIndexFile) {
  // The contents set the sizes expected below: abc gives 3 and cuesheet gives 8. The returned full
  // paths go into the expected text.
  const auto mario = rom("SNES/Super Mario World (USA).sfc", "abc");
  const auto cue = rom("PS1/Game/Game.cue", "cuesheet");
  // Both tracks belong to Game.cue, so they add neither a record nor to the count of psx, and the
  // size stays that of the cue alone.
  rom("PS1/Game/Game (Track 1).bin");
  rom("PS1/Game/Game (Track 2).bin");
  const Json index = scan();

  // Games are sorted by system id, psx before snes, but the systems keep an order of their own in
  // which snes comes first.
  const std::string expected =
      "{\n"
      "  \"systems\": [\n"
      "    {\n"
      "      \"id\": \"snes\",\n"
      "      \"name\": \"Super Nintendo\",\n"
      "      \"manufacturer\": \"Nintendo\",\n"
      "      \"extensions\": [\n"
      "        \"sfc\",\n        \"smc\",\n        \"swc\",\n        \"fig\"\n"
      "      ],\n"
      "      \"libretro_name\": \"Nintendo - Super Nintendo Entertainment System\",\n"
      "      \"default_core\": \"snes9x\",\n"
      "      \"icon\": \"cartridge\",\n"
      "      \"year\": 1990,\n"
      "      \"color\": \"#7c5cff\",\n"
      "      \"count\": 1\n"
      "    },\n"
      "    {\n"
      "      \"id\": \"psx\",\n"
      "      \"name\": \"PlayStation\",\n"
      "      \"manufacturer\": \"Sony\",\n"
      "      \"extensions\": [\n"
      "        \"cue\",\n        \"chd\",\n        \"pbp\",\n        \"m3u\",\n        \"bin\",\n"
      "        \"img\",\n        \"mdf\",\n        \"iso\",\n        \"ecm\"\n"
      "      ],\n"
      "      \"libretro_name\": \"Sony - PlayStation\",\n"
      "      \"default_core\": \"swanstation\",\n"
      "      \"icon\": \"disc\",\n"
      "      \"year\": 1994,\n"
      "      \"color\": \"#8a8f98\",\n"
      "      \"count\": 1\n"
      "    }\n"
      "  ],\n"
      "  \"games\": [\n"
      "    {\n"
      "      \"id\": \"psx-2f73822e2aee\",\n"
      "      \"system\": \"psx\",\n"
      "      \"title\": \"Game\",\n"
      "      \"rom_name\": \"Game\",\n"
      "      \"file\": \"" + cue + "\",\n"
      "      \"size\": 8,\n"
      "      \"boxart\": null\n"
      "    },\n"
      "    {\n"
      "      \"id\": \"snes-5f072ae4d0d9\",\n"
      "      \"system\": \"snes\",\n"
      "      \"title\": \"Super Mario World\",\n"
      "      \"rom_name\": \"Super Mario World (USA)\",\n"
      "      \"file\": \"" + mario + "\",\n"
      "      \"size\": 3,\n"
      "      \"boxart\": null\n"
      "    }\n"
      "  ]\n"
      "}";
  EXPECT_EQ(lumetra::testing::read_file(data() / "library.json"), expected);
  // The returned index, written out, must be the same text as the file, so callers need not load
  // it again.
  EXPECT_EQ(lumetra::util::dumps_file(index), expected);
}

TEST_F(Scan, DiscTracksGiveWayToSheetsAndPlaylists) {
  rom("PS1/A/Game.cue");
  rom("PS1/A/Game (Track 1).bin");
  rom("PS1/A/Game (Track 2).bin");
  rom("PS1/A/Extras/Bonus.bin");  // another folder: not a track of the cue
  // The playlist stands for the whole set: both cue sheets give way to it, and the bin and img
  // files give way to the sheets.
  rom("PS1/B/Multi.m3u");
  rom("PS1/B/Disc 1.cue");
  rom("PS1/B/Disc 1.bin");
  rom("PS1/B/Disc 2.cue");
  rom("PS1/B/Disc 2.img");
  // Next to a playlist, chd files are still listed, unlike the cue sheets in folder B.
  rom("PS1/C/Set.m3u");
  rom("PS1/C/Disc 1.chd");
  rom("PS1/C/Disc 2.chd");
  // A ccd sheet takes in its img the way a cue takes in its bin.
  rom("Saturn/D/Game.ccd");
  rom("Saturn/D/Game.img");
  const Json index = scan();
  auto names = files(index);
  std::sort(names.begin(), names.end());
  // Seven of the fourteen files are left.
  EXPECT_EQ(names, (std::vector<std::string>{"Bonus.bin", "Disc 1.chd", "Disc 2.chd", "Game.ccd",
                                             "Game.cue", "Multi.m3u", "Set.m3u"}));
}

TEST_F(Scan, AFoldersOwnFilesComeBeforeItsSubfolders) {
  rom("PS2/zz/game.iso", "deep");
  rom("PS2/aa/bb/game.iso", "deeper");
  // Written last, and its name sorts between aa and zz, so neither the order of creation nor plain
  // name order would put it first.
  const auto top = rom("PS2/game.iso", "top");
  const Json index = scan();
  ASSERT_EQ(index["games"].size(), 1u);  // same name and system: one id, the first file wins
  EXPECT_EQ(index["games"][0]["id"], "ps2-2982eb9fd214");
  EXPECT_EQ(index["games"][0]["file"], top);

  const auto groups = library::collect_rom_files({roms()});
  std::vector<std::string> folders;
  for (const auto& g : groups) folders.push_back(g.folder);
  // PS2/aa holds only a subfolder and gets no group of its own, nor does the ROM folder itself.
  ASSERT_EQ(folders.size(), 3u);
  EXPECT_EQ(folders[0], roms() + "/PS2");
  // The order among the subfolders is left open here, so that part is sorted before comparing.
  // Only the first place, held by the parent, is fixed.
  std::sort(folders.begin() + 1, folders.end());
  EXPECT_EQ(folders[1], roms() + "/PS2/aa/bb");
  EXPECT_EQ(folders[2], roms() + "/PS2/zz");
}

// Folders are listed several at once; the groups still come in one walk order: each folder
// before its subfolders, every subtree in one block, the same order on every walk.
TEST_F(Scan, ManyFoldersComeInOneWalkOrder) {
  for (int a = 0; a < 6; ++a)
    for (int b = 0; b < 6; ++b) {
      const std::string top = "SNES/" + std::to_string(a);
      rom(top + "/top.sfc");
      rom(top + "/" + std::to_string(b) + "/mid.sfc");
      rom(top + "/" + std::to_string(b) + "/deep/low.sfc");
    }
  const auto folders_of = [](const std::vector<library::FolderGroup>& groups) {
    std::vector<std::string> folders;
    for (const auto& g : groups) folders.push_back(g.folder);
    return folders;
  };
  const auto first = folders_of(library::collect_rom_files({roms()}));
  // Six folders with top.sfc, 36 with mid.sfc and 36 with low.sfc make 78. SNES and the ROM folder
  // hold no files directly and do not count.
  ASSERT_EQ(first.size(), 6u + 36u + 36u);
  for (std::size_t i = 0; i < first.size(); ++i) {
    // everything below this folder follows it directly, nothing else in between
    const std::string below = first[i] + "/";
    // After the loop below, i + 1 up to end is the block of folders under this one. The slash at
    // the end of the prefix keeps a sibling such as 30 from passing as part of 3.
    std::size_t end = i + 1;
    while (end < first.size() && first[end].starts_with(below)) ++end;
    for (std::size_t k = end; k < first.size(); ++k)
      EXPECT_FALSE(first[k].starts_with(below)) << first[k] << " strays from " << first[i];
  }
  // With several folders listed at once, an order that depended on timing could come out right on
  // a single walk; repeated walks make that show.
  for (int walk = 0; walk < 10; ++walk)
    EXPECT_EQ(folders_of(library::collect_rom_files({roms()})), first);

  // a folder reached twice keeps one group, where its files were first found
  const auto twice = library::collect_rom_files({roms(), roms() + "/SNES/3"});
  EXPECT_EQ(folders_of(twice), first);
  // The second start folder covers SNES/3, its six subfolders and their six deep folders. Each of
  // these 13 groups gets its one file twice, while the other groups keep a single entry.
  for (const auto& g : twice)
    EXPECT_EQ(g.files.size(), g.folder.starts_with(roms() + "/SNES/3") ? 2u : 1u) << g.folder;
}

TEST_F(Scan, IdsFollowSystemAndExactFileName) {
  // The two names differ only in case and get different ids.
  rom("SNES/mario.sfc");
  rom("SNES/other/Mario.sfc");
  // The same name and extension give two ids because the folder decides the system. Below, misc
  // names no system, so the extension gba decides.
  rom("Genesis/Sonic.bin");
  rom("Dreamcast/Sonic.bin");
  rom("misc/Zelda.gba");
  const Json index = scan();
  EXPECT_EQ(column(index, "id"),
            (std::vector<std::string>{"dreamcast-2d2b0a5bc3d5", "gba-d746be8e4ef1",
                                      "genesis-83070a57053b", "snes-40b328becff8",
                                      "snes-06d01fad7935"}));
}

TEST_F(Scan, LinkedFoldersAreNotFollowedButLinkedFilesCount) {
  const auto outside = tmp.write("elsewhere/SNES/Hidden.sfc", "x").parent_path();
  const auto real = tmp.write("elsewhere/files/Linked.gba", "12345");
  // The ROM folder has to exist before links can be made in it, as rom, which creates files there,
  // is first called further down.
  fs::create_directories(roms());
  fs::create_directory_symlink(outside, fs::path(roms()) / "SNES");
  fs::create_symlink(real, fs::path(roms()) / "Linked.gba");
  // The target does not exist, so this link must not produce a record.
  fs::create_symlink(tmp.path() / "missing.gba", fs::path(roms()) / "Broken.gba");
  rom("Own.gba");
  const Json index = scan();
  auto names = files(index);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Linked.gba", "Own.gba"}));
  for (const auto& g : index["games"]) {
    if (g["title"] == "Linked") {
      // The size is that of the target, five bytes, not that of the link.
      EXPECT_EQ(g["size"], 5);
    }
  }
}

TEST_F(Scan, SkipsMissingFoldersAndUnknownExtensions) {
  rom("SNES/notes.txt");
  rom("SNES/archive.zip");  // an archive needs a folder that names its system
  // Extensions match in any letter case, and the name keeps its own spelling.
  rom("SNES/Game.SFC");
  // The missing folder comes first to show that the scan goes on to the next one.
  const Json index = library::scan({(tmp.path() / "absent").string(), roms()});
  EXPECT_EQ(column(index, "rom_name"), (std::vector<std::string>{"archive", "Game"}));
  EXPECT_EQ(column(index, "system"), (std::vector<std::string>{"snes", "snes"}));
}

TEST_F(Scan, UnreadableFoldersAreSkipped) {
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
  rom("GBA/Open.gba");
  rom("GBA/locked/Closed.gba");
  ::chmod((fs::path(roms()) / "GBA/locked").c_str(), 0);
  // The scan runs while the folder cannot be opened. The mode is put back before anything is
  // checked, so that the temporary directory can be cleared.
  const Json index = scan();
  ::chmod((fs::path(roms()) / "GBA/locked").c_str(), 0755);
  EXPECT_EQ(column(index, "title"), (std::vector<std::string>{"Open"}));
}

TEST_F(Scan, NamesWithAnyBytesStillGiveAValidIndex) {
  // The bytes ff and fe never occur in valid UTF-8, so this name cannot go into JSON text as it
  // is.
  rom(std::string("GBA/Bad\xff\xfe name.gba"));
  rom("GBA/Caf\xc3\xa9.gba");
  scan();
  const std::string text = lumetra::testing::read_file(data() / "library.json");
  for (unsigned char c : text) ASSERT_LT(c, 0x80);  // only escapes, never raw bytes
  EXPECT_NE(text.find("Caf\\u00e9"), std::string::npos);
  const Json loaded = library::load_index();
  // Both records are kept: the bad name neither drops its own game nor spoils the file for the
  // other.
  EXPECT_EQ(loaded["games"].size(), 2u);
}

TEST_F(Scan, SortsBySystemThenTitleIgnoringCase) {
  rom("SNES/beta.sfc");
  rom("SNES/Alpha.sfc");
  // Equal to Alpha once case is ignored. Alpha lies in the folder itself and is found before the
  // subfolder, and it stays in front.
  rom("SNES/sub/ALPHA.smc");
  rom("GBA/zed.gba");
  // The literal is split because c is a hex digit and would otherwise be read as part of the
  // escape \x89.
  rom("SNES/\xc3\x89" "clair.sfc");  // É sorts as é, after the ASCII letters
  rom("SNES/echo.sfc");
  const Json index = scan();
  EXPECT_EQ(column(index, "rom_name"),
            (std::vector<std::string>{"zed", "Alpha", "ALPHA", "beta", "echo", "\xc3\x89" "clair"}));
}

TEST_F(Scan, SourcesComeInOrderAndTheFirstIdWins) {
  rom("SNES/Super Mario World (USA).sfc");
  manifest(".steam/steam/steamapps", "400", "Portal");
  // This manifest gives no record: Portal is the only Steam game expected below.
  manifest(".steam/steam/steamapps", "228980", "Steamworks Common Redistributables");
  Json exes = Json::array();
  // Has the id of the ROM above. ROM files come before user programs, so the ROM's record is kept.
  exes.push_back(Json{{"id", "snes-5f072ae4d0d9"}, {"name", "Clash"}, {"path", "/x"}});
  exes.push_back(Json{{"id", "other-1"}, {"name", "Tool"}, {"path", "/opt/tool"}});
  exes.push_back(Json{{"id", "other-1"}, {"name", "Again"}, {"path", "/opt/again"}});
  // Without an id the entry is skipped. The next one has only an id and is kept, with App as its
  // title and an empty file.
  exes.push_back(Json{{"name", "No id"}});
  exes.push_back(Json{{"id", "other-2"}});
  lumetra::config::update(Json{{"custom_exes", exes}});

  const Json index = scan();
  // The four are the ROM, Portal, Tool and the unnamed program; Clash and Again lose to earlier
  // records with their ids.
  ASSERT_EQ(index["games"].size(), 4u);
  EXPECT_EQ(lumetra::util::dumps_api(index["games"][0]),
            R"({"id": "other-2", "system": "other", "title": "App", "rom_name": "", )"
            R"("file": "", "launcher": "exe", "size": 0, "boxart": null})");
  EXPECT_EQ(lumetra::util::dumps_api(index["games"][1]),
            R"({"id": "other-1", "system": "other", "title": "Tool", "rom_name": "Tool", )"
            R"("file": "/opt/tool", "launcher": "exe", "size": 0, "boxart": null})");
  EXPECT_EQ(index["games"][2]["title"], "Super Mario World");
  EXPECT_EQ(lumetra::util::dumps_api(index["games"][3]),
            R"({"id": "steam-400", "system": "steam", "title": "Portal", "rom_name": "Portal", )"
            R"("file": "", "appid": "400", "launcher": "steam", "size": 0, "boxart": null})");
  std::vector<std::string> systems;
  for (const auto& s : index["systems"]) systems.push_back(s["id"].get<std::string>() + ":" + std::to_string(s["count"].get<int>()));
  // User programs come last in the systems, though their games are sorted to the front of the list
  // by system id.
  EXPECT_EQ(systems, (std::vector<std::string>{"snes:1", "steam:1", "other:2"}));

  // The update changes only the key it is given: custom_exes stays set, so both programs are still
  // there and only the Steam game is gone.
  lumetra::config::update(Json{{"scan_steam", false}});
  EXPECT_EQ(column(scan(), "id"),
            (std::vector<std::string>{"other-2", "other-1", "snes-5f072ae4d0d9"}));
}

TEST_F(Scan, WithoutFoldersUsesTheConfiguredOnes) {
  rom("GBA/Zelda.gba");
  lumetra::config::update(Json{{"rom_folders", Json::array({roms()})}});
  EXPECT_EQ(column(library::scan(), "id"), (std::vector<std::string>{"gba-d746be8e4ef1"}));
  lumetra::config::update(Json{{"rom_folders", Json::array()}});
  // With no folders set up nothing is found. HOME points to an empty temporary folder, so no Steam
  // game can slip in either.
  EXPECT_TRUE(library::scan()["games"].empty());
}

TEST_F(Scan, PicksUpBoxArtFetchedBefore) {
  rom("GBA/Zelda.gba");
  fs::create_directories(data() / "cache" / "boxart");
  // The cover is found by its file name, the game id plus .png, so a new scan can link it again
  // without any earlier index.
  std::ofstream(data() / "cache" / "boxart" / "gba-d746be8e4ef1.png") << "png";
  const Json index = scan();
  EXPECT_EQ(index["games"][0]["boxart"], (data() / "cache" / "boxart" / "gba-d746be8e4ef1.png").string());
}

}  // namespace
