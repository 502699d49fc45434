/*
 * Checks how Steam's folder, its library folders and its installed games are found. The fixture
 * moves HOME to a temporary folder and builds small Steam trees there out of libraryfolders.vdf
 * and appmanifest files, which steam_path, library_folders and installed_games then read. The
 * plain tests at the end feed the key/value reader and the tool-name filter with text alone.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "lumetra/steam/steam.hpp"
#include "platform/steam_paths.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
namespace steam = lumetra::steam;

namespace {

class Steam : public ::testing::Test {
 protected:
  void SetUp() override { env.set("HOME", tmp.path().string()); }

  std::string home(const std::string& relative = "") const { return (tmp.path() / relative).string(); }
  void manifest(const std::string& steamapps, const std::string& file, const std::string& body) const {
    tmp.write(steamapps + "/" + file, body);
  }
  // Writes a manifest in Steam's own layout. The install folder is the name plus " Dir", so a test
  // can tell the two fields apart.
  void game(const std::string& steamapps, const std::string& appid, const std::string& name) const {
    manifest(steamapps, "appmanifest_" + appid + ".acf",
             "\"AppState\"\n{\n\t\"appid\"\t\t\"" + appid + "\"\n\t\"Universe\"\t\t\"1\"\n\t\"name\"\t\t\"" +
                 name + "\"\n\t\"installdir\"\t\t\"" + name + " Dir\"\n}\n");
  }
  // Keeps the order of the games, so comparing the result checks the sorting too.
  static std::vector<std::string> names(const std::vector<steam::InstalledGame>& games) {
    std::vector<std::string> out;
    for (const auto& g : games) out.push_back(g.appid + " " + g.name);
    return out;
  }

  lumetra::testing::TempDir tmp;
  lumetra::testing::ScopedEnv env;
};

TEST_F(Steam, NoSteamMeansNoGames) {
  EXPECT_EQ(steam::steam_path(), std::nullopt);
  EXPECT_TRUE(steam::installed_games().empty());
}

TEST_F(Steam, FindsTheFoldersWhereSteamLivesInOrder) {
  // The folders appear from least to most preferred, so each new one must win over those already
  // there.
  fs::create_directories(home(".var/app/com.valvesoftware.Steam/.local/share/Steam"));
  EXPECT_EQ(steam::steam_path(), home(".var/app/com.valvesoftware.Steam/.local/share/Steam"));
  fs::create_directories(home(".local/share/Steam"));
  EXPECT_EQ(steam::steam_path(), home(".local/share/Steam"));
  fs::create_directories(home(".steam/steam"));
  EXPECT_EQ(steam::steam_path(), home(".steam/steam"));
}

TEST_F(Steam, WindowsRegistryValuesAndFoldersAreTriedInOrder) {
  const auto& values = lumetra::platform::steam_registry_values();
  ASSERT_EQ(values.size(), 3u);
  EXPECT_EQ(values[0].hive + "\\" + values[0].key + " " + values[0].value,
            "HKEY_CURRENT_USER\\Software\\Valve\\Steam SteamPath");
  EXPECT_EQ(values[1].hive + "\\" + values[1].key + " " + values[1].value,
            "HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\Valve\\Steam InstallPath");
  EXPECT_EQ(values[2].hive + "\\" + values[2].key + " " + values[2].value,
            "HKEY_LOCAL_MACHINE\\SOFTWARE\\Valve\\Steam InstallPath");
  EXPECT_EQ(lumetra::platform::steam_windows_default_folders(),
            (std::vector<std::string>{"C:\\Program Files (x86)\\Steam", "C:\\Program Files\\Steam"}));
}

TEST_F(Steam, LibraryFoldersFromTheVdf) {
  const std::string main = home(".steam/steam");
  fs::create_directories(main + "/steamapps");
  fs::create_directories(home("lib\\two/steamapps"));  // a backslash in a Linux folder name
  fs::create_directories(home("Lib3/steamapps"));
  fs::create_directory_symlink(main, home(".steam/STEAM"));  // the main folder again, other case
  // Entry 0 reaches the main folder through the symlink and must not list it twice. Entry 1 writes
  // the backslash doubled, as VDF escapes it. Entry 2 has its key in another case, entry 3 names a
  // folder that does not exist, and entry 4 repeats Lib3 with a line break between key and value.
  tmp.write(".steam/steam/steamapps/libraryfolders.vdf",
            "\"libraryfolders\"\n{\n"
            "\t\"0\"\n\t{\n\t\t\"path\"\t\t\"" + home(".steam/STEAM") + "\"\n\t}\n"
            "\t\"1\"\n\t{\n\t\t\"path\"\t\t\"" + home("lib\\\\two") + "\"\n\t}\n"
            "\t\"2\"\n\t{\n\t\t\"Path\"\t\t\"" + home("Lib3") + "\"\n\t}\n"
            "\t\"3\"\n\t{\n\t\t\"path\"\t\t\"" + home("unplugged") + "\"\n\t}\n"
            "\t\"4\"\n\t{\n\t\t\"path\"\n\t\t\"" + home("Lib3") + "\"\n\t}\n"
            "}\n");
  EXPECT_EQ(steam::library_folders(main),
            (std::vector<std::string>{main + "/steamapps", home("lib\\two/steamapps"),
                                      home("Lib3/steamapps")}));
}

TEST_F(Steam, MalformedVdfGivesOnlyTheMainFolder) {
  const std::string main = home(".steam/steam");
  fs::create_directories(home("Lib"));
  // The length 10 is given because the text holds a zero byte; without it the string would end
  // after two bytes.
  for (const std::string& text : {std::string("\"path\" \"") + home("Lib"), std::string("\xff\xfe\x00garbage", 10),
                                 std::string("{{{{")}) {
    tmp.write(".steam/steam/steamapps/libraryfolders.vdf", text);
    EXPECT_EQ(steam::library_folders(main), (std::vector<std::string>{main + "/steamapps"}));
  }
  fs::remove(home(".steam/steam/steamapps/libraryfolders.vdf"));
  // The main folder's steamapps is returned even when neither it nor the list exists.
  EXPECT_EQ(steam::library_folders(home("nowhere")), (std::vector<std::string>{home("nowhere/steamapps")}));
}

TEST_F(Steam, InstalledGamesAreFilteredDeduplicatedAndSorted) {
  const std::string apps = ".local/share/Steam/steamapps";
  fs::create_directories(home("Other/steamapps"));
  tmp.write(apps + "/libraryfolders.vdf", "\"path\" \"" + home("Other") + "\"");
  game(apps, "20", "Beta");
  game(apps, "10", "alpha");
  game(apps, "30", "Proton 8.0");
  game(apps, "31", "Steamworks Common Redistributables");
  // The name is ordinary, so it is the app id that keeps this one out.
  game(apps, "228980", "Some Name");
  game(apps, "32", "steam linux runtime - sniper");
  game(apps, "33", "DirectX REDISTRIBUTABLE");
  // App 20 is in both libraries; the entry from the main folder is the one kept, so the name stays
  // "Beta".
  game("Other/steamapps", "20", "Beta Elsewhere");
  game("Other/steamapps", "40", "Gamma");
  manifest(apps, "appmanifest_50.acf", "\"appid\" \"50\"\n");            // no name
  manifest(apps, "appmanifest_51.acf", "\"name\" \"No Id\"\n");          // no app id
  manifest(apps, "appmanifest_52.acf", "\"appid\" \"\"\n\"name\" \"E\"");  // empty app id
  // The keys match in any case, the valid two-byte character stays, and the lone byte 0xff, which
  // is no UTF-8, is dropped.
  manifest(apps, "appmanifest_60.acf", "\"AppID\" \"60\" \"NAME\" \"Caf\xc3\xa9 \xff!\"");
  manifest(apps, "notamanifest_70.acf", "\"appid\" \"70\" \"name\" \"Nope\"");
  manifest(apps, "appmanifest_71.txt", "\"appid\" \"71\" \"name\" \"Nope\"");
  const auto games = steam::installed_games();
  // Sorted by name without regard to case: byte order would put "alpha" last, and order by id
  // would put 40 before 60.
  EXPECT_EQ(names(games), (std::vector<std::string>{"10 alpha", "20 Beta", "60 Caf\xc3\xa9 !", "40 Gamma"}));
  EXPECT_EQ(games[0].installdir, "alpha Dir");
  EXPECT_EQ(games[2].installdir, "");
}

TEST_F(Steam, ReadsWithoutWritingIntoSteamsFolders) {
  const std::string apps = ".steam/steam/steamapps";
  game(apps, "10", "Alpha");
  tmp.write(apps + "/libraryfolders.vdf", "\"path\" \"" + home(".steam/steam") + "\"");
  std::map<std::string, fs::file_time_type> before;
  // Modification times of files and folders are compared, so a file created, deleted or rewritten
  // would show.
  for (const auto& e : fs::recursive_directory_iterator(tmp.path())) before[e.path()] = e.last_write_time();
  EXPECT_EQ(steam::installed_games().size(), 1u);
  std::map<std::string, fs::file_time_type> after;
  for (const auto& e : fs::recursive_directory_iterator(tmp.path())) after[e.path()] = e.last_write_time();
  EXPECT_EQ(before, after);
}

TEST(AcfValue, FirstPairWithTheKeyIgnoringCase) {
  EXPECT_EQ(steam::_acf_value("\"AppID\"  \t\n \"42\" \"appid\" \"43\"", "appid"), "42");
  EXPECT_EQ(steam::_acf_value("\"name\" \"\"", "name"), "");
  // A key without a quoted value is passed over and the search goes on.
  EXPECT_EQ(steam::_acf_value("\"name\" unquoted \"name\" \"Real\"", "name"), "Real");
  // An unclosed value is no value, unlike the empty one above, which is found.
  EXPECT_EQ(steam::_acf_value("\"name\" \"unterminated", "name"), std::nullopt);
  EXPECT_EQ(steam::_acf_value("\"username\" \"x\"", "name"), std::nullopt);
  EXPECT_EQ(steam::_acf_value("", "name"), std::nullopt);
}

TEST(ToolNames, MatchAnywhereIgnoringCase) {
  EXPECT_TRUE(steam::_is_tool_name("Proton Experimental"));
  EXPECT_TRUE(steam::_is_tool_name("my PROTON build"));
  EXPECT_TRUE(steam::_is_tool_name("Steamworks Common Redistributables"));
  EXPECT_FALSE(steam::_is_tool_name("Portal 2"));
  // The word Steam is not enough, though "steam linux runtime - sniper" is filtered above.
  EXPECT_FALSE(steam::_is_tool_name("Steam Linux"));
}

}  // namespace
