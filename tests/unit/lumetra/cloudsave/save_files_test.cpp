// Cloud keys, the folders searched for saves and which files count as a game's saves.
#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "lumetra/cloudsave/cloudsave.hpp"
#include "support/emulator_env.hpp"
#include "util/hash.hpp"

namespace lumetra::cloudsave {
namespace {

namespace fs = std::filesystem;
using testing::EmulatorEnv;

// A null system leaves the key out of the document altogether, rather than storing a JSON null. Id
// and title are the same for each game built here, so differences in the cloud key come from file
// and system.
Json game_at(const fs::path& file, const char* system = "snes") {
  Json game{{"id", "g1"}, {"title", "Game"}, {"file", file.string()}};
  if (system) game["system"] = system;
  return game;
}

std::vector<std::string> names(const std::vector<fs::path>& paths) {
  std::vector<std::string> out;
  for (const auto& p : paths) out.push_back(p.filename().string());
  return out;
}

// The key is "cs-", the system, "-" and the first 16 hex digits of a SHA-1 over system, ":" and
// the cleaned file name. Game.v1.sfc loses .sfc, then its inner dot, so "snes:gamev1" is hashed.
TEST(GameKey, FollowsTheKeyRules) {
  EXPECT_EQ(game_key(game_at("/roms/Super Mario World (USA).sfc")), "cs-snes-940f387cd3a20249");
  // the folder does not matter; the system does
  EXPECT_EQ(game_key(game_at("/other/place/Super Mario World (USA).sfc")),
            "cs-snes-940f387cd3a20249");
  EXPECT_NE(game_key(game_at("/roms/Super Mario World (USA).sfc", "gba")),
            "cs-snes-940f387cd3a20249");
  // no system: "x" in the key, the digest over ":" and the base alone
  EXPECT_EQ(game_key(game_at("/roms/Game.sfc", nullptr)),
            "cs-x-" + util::sha1_hex(":game").substr(0, 16));
  // full Unicode lower-casing before the ASCII filter: the Kelvin sign becomes "k", accented
  // letters drop out
  EXPECT_EQ(game_key(game_at("/roms/\xE2\x84\xAA\xC3\xA9Z.sfc")),
            "cs-snes-" + util::sha1_hex("snes:kz").substr(0, 16));
  // only the last extension goes
  EXPECT_EQ(game_key(game_at("/roms/Game.v1.sfc")),
            "cs-snes-" + util::sha1_hex("snes:gamev1").substr(0, 16));
}

TEST(SaveNames, ExtensionsAndStatePattern) {
  struct Case {
    const char* name;
    bool save;
  };
  // A state name is .state, then optional digits, then an optional .auto, in either case; anything
  // else after it, as in .statex or .state.bak, disqualifies the name. For the other kinds the
  // last extension decides, so .srm.bak is no save.
  for (const Case c : {Case{"Game.srm", true}, {"Game.SRM", true}, {"Game.mcd", true},
                       {"Game.sram", true}, {"Game.eep", true}, {"Game.state", true},
                       {"Game.state12", true}, {"Game.state.auto", true},
                       {"Game.State3.AUTO", true}, {"Game.sfc", false}, {"Game.txt", false},
                       {"Game.statex", false}, {"Game.state.bak", false}, {"Game.srm.bak", false}})
    EXPECT_EQ(is_save_name(c.name), c.save) << c.name;
  // The whole stem must match, ignoring case: neither a longer front (OtherGame) nor a longer end
  // (Game2) will do. A matching stem is not enough either, as Game.sfc shows.
  EXPECT_TRUE(is_save_of("game.srm", "Game"));
  EXPECT_TRUE(is_save_of("Game [!].srm", "Game [!]"));
  EXPECT_FALSE(is_save_of("OtherGame.srm", "Game"));
  EXPECT_FALSE(is_save_of("Game2.srm", "Game"));
  EXPECT_FALSE(is_save_of("Game.sfc", "Game"));
}

class Saves : public ::testing::Test {
 protected:
  EmulatorEnv env;
  // Needs env to be declared above it, since members are initialised in declaration order.
  fs::path roms = env.root() / "roms";
  // Makes the parent folders first, because ofstream does not. The temporary stream closes at the
  // end of its statement, so the file is complete when the path is returned.
  fs::path put(const fs::path& path) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "x";
    return path;
  }
};

TEST_F(Saves, FindsTheGamesSavesBesideTheRom) {
  const auto rom = put(roms / "Game.sfc");
  for (const char* n : {"Game.srm", "Game.state", "Game.state2.auto", "Game.sav", "Game.txt",
                        "OtherGame.srm", "Game.SRM"})
    put(roms / n);
  fs::create_directories(roms / "Game.state5");  // a folder is not a save
  auto found = names(find_files(game_at(rom)));
  // Directory order is unspecified, so the names are sorted; by bytes 'S' comes before 's', which
  // puts Game.SRM first.
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, (std::vector<std::string>{"Game.SRM", "Game.sav", "Game.srm", "Game.state",
                                             "Game.state2.auto"}));
  // the stem is taken literally
  const auto bang = put(roms / "Game [!].sfc");
  put(roms / "Game [!].srm");
  // Read as a glob, [!] would not match itself. The saves of plain Game still lie in the same
  // folder and must stay out.
  EXPECT_EQ(names(find_files(game_at(bang))), std::vector<std::string>{"Game [!].srm"});
  EXPECT_TRUE(find_files(Json{{"system", "snes"}}).empty());
}

TEST_F(Saves, SearchesRetroArchFoldersAndTheirSubfolders) {
  const auto rom = put(roms / "Game.sfc");
  const fs::path ra = env.root() / "RetroArch";
  const auto exe = env.fake_emulator(ra / "retroarch");
  const fs::path custom = env.root() / "mysaves";
  put(ra / "saves" / "snes9x" / "Game.srm");
  put(ra / "states" / "Game.state1");
  put(custom / "Game.eep");
  // the configuration beside the executable, and the one this system's RetroArch reads
  put(ra / "retroarch.cfg");
  // Replaces the placeholder text put() wrote. The value "default" names no folder, so it must add
  // none to the list.
  std::ofstream(ra / "retroarch.cfg") << "savefile_directory = \"" << custom.string()
                                      << "\"\nsavestate_directory = \"default\"\n";
  put(env.retroarch_cfg());
  // Written without blanks around the equals sign, which must parse too. The folder named here
  // does not exist and is therefore missing from the expected list.
  std::ofstream(env.retroarch_cfg()) << "savestate_directory=\"" << (env.root() / "gone").string()
                                     << "\"\n";
  put(env.retroarch_cfg().parent_path() / "saves" / "Game.srm");
  env.configure(Json{{"emulator_paths", {{"retroarch", exe.string()}}}});

  const auto dirs = _save_dirs(rom);
  // Order matters: the ROM's folder, then saves with its subfolder and states beside the
  // executable, then the configured folder, then saves beside the other configuration. The usual
  // saves folder stays in the list although savefile_directory points elsewhere.
  const std::vector<fs::path> expected{roms,         ra / "saves", ra / "saves" / "snes9x",
                                       ra / "states", custom,
                                       env.retroarch_cfg().parent_path() / "saves"};
  EXPECT_EQ(dirs, expected);
  const auto found = find_files(game_at(rom));
  // Two of the four are called Game.srm, in different folders; equal names are not merged.
  EXPECT_EQ(found.size(), 4u);
  EXPECT_EQ(found.front(), ra / "saves" / "snes9x" / "Game.srm");
}

}  // namespace
}  // namespace lumetra::cloudsave
