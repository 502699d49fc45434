#include <unistd.h>

#include <algorithm>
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
  EXPECT_TRUE(std::all_of(text.begin(), text.end(), [](char c) { return (c & 0x80) == 0; }));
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
  save(Json::object());
  EXPECT_EQ(file_text(), "{}");
  EXPECT_THROW(save(json("[1]")), std::invalid_argument);
  EXPECT_EQ(file_text(), "{}");
}

TEST_F(ConfigTest, UpdateMergesOneLevelDeep) {
  write_file(R"({"retroachievements": {"username": "ann", "api_key": "k1", "hardcore": true},
                 "custom_exes": [{"id": "a"}, {"id": "b"}],
                 "controls": {"keyboard": {"up": "w", "down": "s"}, "menu": "m"}})");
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
  EXPECT_TRUE(load()["graphics"].is_null());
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
  EXPECT_EQ(load(), defaults());
}

}  // namespace
}  // namespace lumetra::config
