/*
 * Checks what load() makes of the stored file: the defaults with the file's keys laid over them,
 * or the plain defaults when the file is absent or unusable. Tests plant raw text in the fixture's
 * folder, load it and compare. The later ones guard the document shared between loads: it must be
 * handed out without copying, yet give way as soon as the file is changed, replaced or deleted, by
 * this process or another, or the data folder moves.
 */
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

#include "config_fixture.hpp"

namespace lumetra::config {
namespace {

namespace fs = std::filesystem;

TEST_F(ConfigTest, DefaultsHoldEveryKeyInOrder) {
  const char* expected = R"({
    "rom_folders": [], "emulator_paths": {}, "core_dir": "", "system_overrides": {},
    "scraper": {"enabled": true, "source": "libretro"}, "scan_steam": true, "custom_exes": [],
    "retroachievements": {"username": "", "api_key": "", "password": "", "token": "",
                          "hardcore": false, "enabled": false},
    "igdb": {"client_id": "", "client_secret": ""},
    "discord": {"enabled": false, "client_id": ""},
    "theme": {"accent": "#00b3ff", "wave": true, "bg": "aurora"},
    "sound": true, "volume": {"music": 0.7, "sfx": 0.7}, "mic_id": "", "inbox_seen": 0,
    "notif_seen": 0, "onboarded": false, "account": {}, "home_shortcuts": [],
    "home_widgets": [], "home_dyn_widgets": [], "home_music": "", "home_music_v": 0,
    "game_custom": {}, "playtime": {}, "play_count": {}, "last_played": {}, "game_status": {},
    "controls": {}, "controller_feeder": true, "software_render": false,
    "overlay_enabled": true, "cloud_saves": true, "last_system": ""})";
  // the API text shows order and number types (0 stays an integer, 0.7 a float)
  EXPECT_EQ(util::dumps_api(defaults()), util::dumps_api(json(expected)));
  // No file exists yet in the fresh folder, so load() has only the defaults to give.
  EXPECT_EQ(util::dumps_api(load()), util::dumps_api(json(expected)));
}

TEST_F(ConfigTest, DataDirectoryFollowsAppdataThenHome) {
  EXPECT_EQ(data_dir(), dir());
  EXPECT_TRUE(fs::is_directory(dir() / "cache" / "boxart"));
  EXPECT_EQ(config_path(), file());

  // made again on every call
  fs::remove_all(dir());
  data_dir();
  EXPECT_TRUE(fs::is_directory(dir() / "cache" / "boxart"));

  testing::TempDir home;
  // HOME belongs to the whole process, so the old value is kept and put back at the end; the
  // checks between are EXPECTs, which do not leave the test early.
  const std::string old_home = std::getenv("HOME") ? std::getenv("HOME") : "";
  ::setenv("HOME", home.path().c_str(), 1);
  ::setenv("APPDATA", "", 1);
  EXPECT_EQ(data_dir(), home.path() / "Lumetra");
  ::unsetenv("APPDATA");
  EXPECT_EQ(data_dir(), home.path() / "Lumetra");
  EXPECT_TRUE(fs::is_directory(home.path() / "Lumetra" / "cache" / "boxart"));
  ::setenv("HOME", old_home.c_str(), 1);
}

TEST_F(ConfigTest, DataDirectoryThatCannotBeMadeIsAnError) {
  // A plain file cannot hold a subfolder, so creating Lumetra below it must fail.
  temp_.write("blocker", "a file where the folder would go");
  ::setenv("APPDATA", (temp_.path() / "blocker").c_str(), 1);
  EXPECT_THROW(data_dir(), fs::filesystem_error);
}

// How a stored file is laid over the defaults: the stored text and the expected value of
// some keys of the loaded document.
struct MergeCase {
  const char* name;
  const char* stored;
  const char* expected;  // a map of key -> loaded value
};

// When adding a row, name in expected only keys that load() must return: the loaded document is
// const there, and operator[] on a const document cannot supply a missing key.
const MergeCase kMergeCases[] = {
    {"a partial map gets the missing sub-keys", R"({"theme": {"accent": "#ff0000"}})",
     R"({"theme": {"accent": "#ff0000", "wave": true, "bg": "aurora"}})"},
    {"extra sub-keys follow the defaults", R"({"theme": {"bgImage": "x.png", "wave": false}})",
     R"({"theme": {"accent": "#00b3ff", "wave": false, "bg": "aurora", "bgImage": "x.png"}})"},
    {"an empty default map adds nothing", R"({"emulator_paths": {"dolphin": "/d"}})",
     R"({"emulator_paths": {"dolphin": "/d"}})"},
    {"maps below the first level are taken whole",
     R"({"controls": {"keyboard": {"a": "x"}}, "system_overrides": {"snes": {"core": "c"}}})",
     R"({"controls": {"keyboard": {"a": "x"}}, "system_overrides": {"snes": {"core": "c"}}})"},
    {"stored plain values replace defaults, whatever their type",
     R"({"sound": false, "rom_folders": ["/roms"], "inbox_seen": 5, "core_dir": null})",
     R"({"sound": false, "rom_folders": ["/roms"], "inbox_seen": 5, "core_dir": null})"},
    {"a stored non-map under a map key gives the default map",
     R"({"account": null, "theme": ["x"], "volume": 1})",
     R"({"account": {}, "theme": {"accent": "#00b3ff", "wave": true, "bg": "aurora"},
        "volume": {"music": 0.7, "sfx": 0.7}})"},
    {"unknown keys are kept", R"({"_boot": {"pending": true}, "graphics": {"snes": {}}})",
     R"({"_boot": {"pending": true}, "graphics": {"snes": {}}})"},
    {"\\u escapes are read", R"({"last_system": "caf\u00e9 \ud83d\ude00"})",
     "{\"last_system\": \"caf\xc3\xa9 \xf0\x9f\x98\x80\"}"},
};

TEST_F(ConfigTest, StoredDocumentIsLaidOverTheDefaults) {
  for (const auto& c : kMergeCases) {
    write_file(c.stored);
    const Json loaded = load();
    const Json expected = json(c.expected);
    for (const auto& [key, value] : expected.items())
      EXPECT_EQ(util::dumps_api(loaded[key]), util::dumps_api(value)) << c.name << ": " << key;
    // No row stores scan_steam, so its default must show through in each.
    EXPECT_EQ(loaded["scan_steam"], true) << c.name;
  }
}

TEST_F(ConfigTest, UnreadableDocumentsLoadAsDefaults) {
  // Broken or cut-off JSON, valid JSON that is not a map, and a byte that is not UTF-8. The
  // cut-off text says sound is false while the default is true, so using part of a broken file
  // would show up.
  const char* texts[] = {"",     "{not json", R"({"sound": false)",   "[1, 2]",
                         "null", "\"text\"",  "{\"sound\": \"\xff\"}"};
  for (const char* text : texts) {
    write_file(text);
    EXPECT_EQ(load(), defaults()) << text;
  }
}

TEST_F(ConfigTest, DefaultsComeFirstThenStoredKeysInStoredOrder) {
  write_file(R"({"zeta": 1, "playtime": {"b": 2, "a": 1}, "sound": false, "alpha": 2})");
  const Json loaded = load();
  std::vector<std::string> keys;
  for (const auto& [key, value] : loaded.items()) keys.push_back(key);
  // playtime and sound are default keys and keep their default places; only zeta and alpha are
  // new, hence the 2.
  ASSERT_EQ(keys.size(), defaults().size() + 2);
  std::size_t i = 0;
  for (const auto& [key, value] : defaults().items()) EXPECT_EQ(keys[i++], key);
  EXPECT_EQ(keys[i++], "zeta");
  EXPECT_EQ(keys[i++], "alpha");
  // Keys inside a map keep the stored order as well and are not sorted.
  EXPECT_EQ(util::dumps_api(loaded["playtime"]), R"({"b": 2, "a": 1})");

  // saving keeps that order
  save(loaded);
  EXPECT_EQ(util::dumps_api(file_json()), util::dumps_api(loaded));
}

TEST_F(ConfigTest, EveryLoadIsAnIndependentCopy) {
  write_file(R"({"playtime": {"g": 10}})");
  Json first = load();
  // Changes only this copy; if it reached a document kept by the store, the second load would give
  // 99.
  first["playtime"]["g"] = 99;
  first["sound"] = false;
  const Json second = load();
  EXPECT_EQ(second["playtime"]["g"], 10);
  EXPECT_EQ(second["sound"], true);
}

TEST_F(ConfigTest, SharedLoadIsTheSameDocumentWithoutACopy) {
  write_file(R"({"playtime": {"g": 10}, "extra": 1})");
  const auto shared = load_shared();
  EXPECT_EQ(*shared, load());
  EXPECT_EQ(load_shared(), shared);  // unchanged file: the same document
  // update() has to put a new document in place rather than edit the shared one, because holders
  // of the earlier pointer may still be reading it.
  update(json(R"({"playtime": {"h": 5}})"));
  EXPECT_EQ((*load_shared())["playtime"]["h"], 5);
  EXPECT_FALSE(shared->at("playtime").contains("h"));  // an earlier snapshot never changes
}

TEST_F(ConfigTest, FileChangedBehindTheStoreIsSeen) {
  // A check of the file's size alone would miss the first change: 10 and 20 take the same number
  // of bytes.
  write_file(R"({"playtime": {"g": 10}})");
  EXPECT_EQ(load()["playtime"]["g"], 10);

  // rewritten in place with the same size
  write_file(R"({"playtime": {"g": 20}})");
  EXPECT_EQ(load()["playtime"]["g"], 20);

  // replaced by another file, as another process saving would do
  temp_.write("other.json", R"({"playtime": {"g": 30}, "extra": true})");
  fs::rename(temp_.path() / "other.json", file());
  EXPECT_EQ(load()["playtime"]["g"], 30);

  // deleted while running
  fs::remove(file());
  EXPECT_EQ(load(), defaults());
}

TEST_F(ConfigTest, ChangesSavedByAnotherProcessAreSeen) {
  update(json(R"({"playtime": {"g": 1}})"));
  EXPECT_EQ(load()["playtime"]["g"], 1);
  for (int round = 2; round <= 4; ++round) {
    // The child inherits APPDATA and so writes the same file, but its memory is a copy: the parent
    // can learn of the new value only from the file.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      Json patch;
      patch["playtime"]["g"] = round;  // same size as before: only the file's identity differs
      // _exit() then ends the child at once, without running the fixture's destructors or the
      // tests that follow.
      update(patch);
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(load()["playtime"]["g"], round);
  }
}

TEST_F(ConfigTest, LoadFollowsTheDataDirectory) {
  write_file(R"({"last_system": "snes"})");
  EXPECT_EQ(load()["last_system"], "snes");
  testing::TempDir other;
  ::setenv("APPDATA", other.path().c_str(), 1);
  // The new folder holds no config.json; a document still kept for the first folder would give
  // snes.
  EXPECT_EQ(load()["last_system"], "");
}

}  // namespace
}  // namespace lumetra::config
