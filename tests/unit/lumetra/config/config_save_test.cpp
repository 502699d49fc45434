/*
 * Checks the way back to disk: save() writes a document as it stands, while update() lays a patch
 * over the loaded document one level deep, saves the result and returns it. Tests compare the
 * file's text or its parsed form with the document in memory, so byte format, key order and
 * content are covered together. Two tests run threads against the store, where a read, change and
 * write must stay under one lock or changes get lost.
 */
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <system_error>
#include <thread>
#include <vector>

#include "config_fixture.hpp"
#include "lumetra/config/file.hpp"

namespace lumetra::config {
namespace {

namespace fs = std::filesystem;

TEST_F(ConfigTest, SavedFileIsPythonStyleJsonWithEscapes) {
  Json document = load();
  document["game_custom"]["snes_caf\xc3\xa9"] = {{"name", "Caf\xc3\xa9 \xf0\x9f\x98\x80"}};
  document["zz_unknown"] = {{"nested", {{"list", {1, 2.5, nullptr}}}}};
  save(document);

  const std::string text = file_text();
  // Bytes of a UTF-8 character outside ASCII have the top bit set; none may be left once
  // everything is escaped.
  EXPECT_TRUE(std::all_of(text.begin(), text.end(), [](char c) { return (c & 0x80) == 0; }));
  // U+1F600 does not fit one four-digit escape and is split into a surrogate pair: 0x1F600 -
  // 0x10000 = 0xF600, whose upper ten bits 0x3D give d83d and lower ten bits 0x200 give de00.
  EXPECT_NE(text.find(R"("Caf\u00e9 \ud83d\ude00")"), std::string::npos);
  EXPECT_NE(text.find(R"("snes_caf\u00e9")"), std::string::npos);
  // exactly the JSON writer's file form: 2-space indent, ": ", no trailing newline
  EXPECT_EQ(text, util::dumps_file(*util::parse(text)));
  EXPECT_NE(text.find("{\n  \"rom_folders\": [],\n  \"emulator_paths\": {},"), std::string::npos);
  EXPECT_NE(text.find("\n  \"zz_unknown\": {\n    \"nested\": {\n      \"list\": [\n        1,"),
            std::string::npos);
  EXPECT_EQ(text.back(), '}');
  EXPECT_EQ(load(), document);
  EXPECT_FALSE(fs::exists(temporary_path(file())));
}

TEST_F(ConfigTest, SaveWritesTheDocumentAsGiven) {
  save(json(R"({"b": 1, "a": {}, "theme": {"wave": false}})"));
  EXPECT_EQ(file_text(),
            "{\n  \"b\": 1,\n  \"a\": {},\n  \"theme\": {\n    \"wave\": false\n  }\n}");
  // loading lays it over the defaults as for any stored file
  Json expected = defaults();
  expected["theme"]["wave"] = false;
  expected["b"] = 1;
  expected["a"] = Json::object();
  EXPECT_EQ(load(), expected);
  // An empty map is a valid document and is written without any defaults; the array below is
  // refused before the file is touched.
  save(Json::object());
  EXPECT_EQ(file_text(), "{}");
  EXPECT_THROW(save(json("[1]")), std::invalid_argument);
  EXPECT_EQ(file_text(), "{}");
}

TEST_F(ConfigTest, UpdateMergesOneLevelDeep) {
  write_file(R"({"retroachievements": {"username": "ann", "api_key": "k1", "hardcore": true},
                 "custom_exes": [{"id": "a"}, {"id": "b"}],
                 "controls": {"keyboard": {"up": "w", "down": "s"}, "menu": "m"}})");
  // The patch's keyboard map holds only up, so down goes with the old map, while menu beside it
  // stays: the merge looks one level into controls and no further.
  const Json result = update(json(R"({
      "retroachievements": {"password": "pw"},
      "custom_exes": [{"id": "c"}],
      "controls": {"keyboard": {"up": "i"}},
      "sound": false,
      "new_key": {"x": 1}})"));

  const Json& ra = result["retroachievements"];
  EXPECT_EQ(ra["username"], "ann");
  EXPECT_EQ(ra["api_key"], "k1");
  EXPECT_EQ(ra["hardcore"], true);
  EXPECT_EQ(ra["password"], "pw");
  // Neither the file nor the patch names token: it comes from the defaults.
  EXPECT_EQ(ra["token"], "");
  // lists are replaced, never appended to
  EXPECT_EQ(util::dumps_api(result["custom_exes"]), R"([{"id": "c"}])");
  // the second level is replaced whole
  EXPECT_EQ(util::dumps_api(result["controls"]), R"({"keyboard": {"up": "i"}, "menu": "m"})");
  EXPECT_EQ(result["sound"], false);
  EXPECT_EQ(result["new_key"]["x"], 1);
  EXPECT_EQ(load(), result);

  // a key the defaults do not know survives later loads and saves
  save(load());
  update(json(R"({"sound": true})"));
  EXPECT_EQ(load()["new_key"]["x"], 1);
  EXPECT_EQ(file_json()["new_key"]["x"], 1);
}

TEST_F(ConfigTest, UpdateReplacesAMapByAPlainValueAndBack) {
  update(json(R"({"graphics": {"snes": {"shader": "crt"}}})"));
  update(json(R"({"graphics": null})"));
  // The null stays because the defaults have no graphics key; under a default map such as account
  // it would load as the default map.
  EXPECT_TRUE(load()["graphics"].is_null());
  // With null stored there is no map to merge into, so the patch is taken as it is and snes does
  // not come back.
  update(json(R"({"graphics": {"n64": {}}})"));
  EXPECT_EQ(util::dumps_api(load()["graphics"]), R"({"n64": {}})");
}

TEST_F(ConfigTest, MalformedFileLoadsDefaultsAndNextSaveWritesAFreshOne) {
  write_file("{\"playtime\": {\"g\": 1,");
  EXPECT_EQ(load(), defaults());
  update(json(R"({"onboarded": true})"));
  Json expected = defaults();
  expected["onboarded"] = true;
  EXPECT_EQ(file_json(), expected);
}

TEST_F(ConfigTest, ConcurrentUpdatesLoseNothing) {
  constexpr int kThreads = 4;
  constexpr int kEach = 15;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kEach; ++i) {
        Json patch;
        // Every thread writes keys of its own, 4 * 15 = 60 in all; an update that saved over a
        // stale read would drop another thread's key and leave fewer.
        patch["playtime"]["game_" + std::to_string(t) + "_" + std::to_string(i)] = i;
        update(patch);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  const Json playtime = load()["playtime"];
  EXPECT_EQ(playtime.size(), static_cast<std::size_t>(kThreads * kEach));
  for (int t = 0; t < kThreads; ++t)
    for (int i = 0; i < kEach; ++i)
      EXPECT_EQ(playtime.value("game_" + std::to_string(t) + "_" + std::to_string(i), -1), i);
}

TEST_F(ConfigTest, ReadChangeWriteUnderTheStoreMutexLosesNothing) {
  constexpr int kThreads = 4;
  constexpr int kEach = 15;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([] {
      for (int i = 0; i < kEach; ++i) {
        // Held from the load to the save: two threads that both read 7 would both write 8, and one
        // step would be lost.
        std::lock_guard lock(mutex());
        Json document = load();
        document["inbox_seen"] = document["inbox_seen"].get<int>() + 1;
        save(document);  // takes the same, re-entrant mutex again
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(load()["inbox_seen"], kThreads * kEach);
}

TEST_F(ConfigTest, SaveFailsOnlyWhenTheDirectWriteFails) {
  fs::create_directories(file());  // a folder where the file belongs: nothing can replace it
  EXPECT_THROW(save(defaults()), std::system_error);
  EXPECT_FALSE(fs::exists(temporary_path(file())));
  // A folder in the file's place counts as no stored document.
  EXPECT_EQ(load(), defaults());
}

// A file as the program writes it today: every default key in order, the per-game maps, a key
// of the page's own and an escaped name.
std::string todays_file() {
  Json document = defaults();
  document["rom_folders"] = Json::array({"/games/roms"});
  document["game_custom"]["snes-aaaaaaaaaaaa"] = {{"name", "Caf\xc3\xa9"}};
  for (int i = 0; i < 50; ++i) {
    // The ids run from nes-100000000000 to nes-100000000049, so the steps of the test below can
    // name one and know what it held: number 3 starts at 3 * 60 = 180.
    const std::string id = "nes-" + std::to_string(100000000000 + i);
    document["playtime"][id] = i * 60;
    document["play_count"][id] = i;
    document["last_played"][id] = 1700000000 + i;
  }
  document["ui_scale"] = 1.25;
  return util::dumps_file(document);
}

TEST_F(ConfigTest, TodaysFileLoadsAndSavesBackByteForByte) {
  // Holds only if loading adds, drops and reorders nothing in a file that already has every
  // default key.
  const std::string text = todays_file();
  write_file(text);
  save(load());
  EXPECT_EQ(file_text(), text);
}

// Saves that write only what changed give the very bytes of a whole write: each step's file
// is the document written whole, also after another program replaced the file.
TEST_F(ConfigTest, ChangesWriteTheSameBytesAsAWholeWrite) {
  write_file(todays_file());
  struct Step {
    const char* what;
    std::function<Json()> change;  // returns the document as the store now holds it
  };
  // The steps share one file and each starts from what the last one left, so their order matters
  // to the values checked at the end.
  const std::vector<Step> steps = {
      {"a favourite",
       [] {
         return update(Json{{"home_shortcuts", Json::array({"nes-100000000003"})}});
       }},
      {"a play time",
       [] {
         return update(Json{{"playtime", Json{{"nes-100000000003", 7200}}}});
       }},
      {"a setting inside a map",
       [] {
         return update(Json{{"theme", Json{{"accent", "#123456"}}}});
       }},
      {"a new key",
       [] {
         return update(Json{{"zz_new", Json{{"a", 1}}}});
       }},
      {"a whole document saved",
       [] {
         Json document = load();
         document["last_played"]["nes-100000000001"] = 1800000000;
         save(document);
         return load();
       }},
      {"a document saved with a settings map short of its defaults",
       [] {
         Json document = load();
         // save() writes this map without music; the update that follows changes only sound, yet
         // must return and write volume with music filled in as 0.7.
         document["volume"] = Json{{"sfx", 0.25}};
         save(document);
         return update(Json{{"sound", false}});
       }},
      {"a settings map stored without its defaults",
       [this] {
         Json stored = file_json();
         stored["volume"] = Json{{"music", 0.5}};
         std::filesystem::remove(file());  // a new file, as another program's rename gives
         write_file(util::dumps_file(stored));
         return update(Json{{"sound", false}});
       }},
      {"after another program wrote the file",
       [this] {
         Json stored = file_json();
         stored["playtime"]["nes-100000000009"] = 1;
         stored["onboarded"] = true;
         std::filesystem::remove(file());
         write_file(util::dumps_file(stored));
         return update(Json{{"inbox_seen", 3}});
       }},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    const Json document = step.change();
    EXPECT_EQ(file_text(), util::dumps_file(document));
    EXPECT_EQ(file_json(), document);
  }
  const Json last = load();
  EXPECT_EQ(last["playtime"]["nes-100000000009"], 1);
  EXPECT_EQ(last["playtime"]["nes-100000000003"], 7200);
  // The step that stored music alone also removed the earlier sfx of 0.25, so sfx is back at its
  // default of 0.7.
  EXPECT_EQ(last["volume"], json(R"({"music": 0.5, "sfx": 0.7})"));
  EXPECT_EQ(last["inbox_seen"], 3);
}

}  // namespace
}  // namespace lumetra::config
