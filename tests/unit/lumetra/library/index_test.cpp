/*
 * Tests reading and editing library.json: loading, looking up one game, setting box art, adding
 * and removing user programs, and laying the user's customisation over the records. Each test
 * starts from a scan of two small ROM files in a temporary data directory. Many compare the result
 * of the library calls with the raw text on disk, since customisation may show in what is read but
 * must not reach the file. The last test runs writers and a reader together to check that edits
 * are neither lost nor seen half done.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "library_fixture.hpp"
#include "lumetra/config/config.hpp"
#include "lumetra/customize/apply.hpp"
#include "lumetra/library/library.hpp"
#include "util/json_text.hpp"

namespace fs = std::filesystem;
using lumetra::Json;
namespace library = lumetra::library;

namespace {

class Index : public lumetra::testing::LibraryTest {
 protected:
  void SetUp() override {
    // The base class must come first: it points APPDATA and HOME into the temporary directory, and
    // the scan below writes its index there.
    LibraryTest::SetUp();
    rom("SNES/Super Mario World (USA).sfc");
    rom("GBA/Zelda.gba");
    library::scan({roms()});
  }
  // Returns the bytes on disk without going through load_index, so a test can tell stored records
  // from those with customisation laid over.
  std::string stored() const { return lumetra::testing::read_file(data() / "library.json"); }
  static std::vector<std::string> ids(const Json& index) {
    std::vector<std::string> out;
    for (const auto& g : index["games"]) out.push_back(g["id"]);
    return out;
  }
};

TEST_F(Index, MissingOrCorruptFileReadsAsEmpty) {
  const std::string empty = R"({"systems": [], "games": []})";
  EXPECT_EQ(ids(library::load_index()), (std::vector<std::string>{"gba-d746be8e4ef1", "snes-5f072ae4d0d9"}));
  // In turn: JSON cut off in the middle, an empty file, a list where an object belongs, and games
  // that are not a list.
  for (const char* text : {"{\"systems\": [], \"games\": [", "", "[1, 2]", "{\"games\": 3}"}) {
    std::ofstream(data() / "library.json", std::ios::trunc) << text;
    EXPECT_EQ(lumetra::util::dumps_api(library::load_index()), empty) << text;
    EXPECT_TRUE(library::get_game("gba-d746be8e4ef1").is_null());
  }
  fs::remove(data() / "library.json");
  EXPECT_EQ(lumetra::util::dumps_api(library::load_index()), empty);
}

TEST_F(Index, ReadsSeeChangesMadeBehindTheirBack) {
  EXPECT_EQ(library::load_index()["games"].size(), 2u);
  // same size, new content: a fresh read must see it
  std::string text = stored();
  text.replace(text.find("\"Zelda\""), 7, "\"Zolda\"");
  std::ofstream(data() / "library.json", std::ios::trunc) << text;
  EXPECT_EQ(library::get_game("gba-d746be8e4ef1")["title"], "Zolda");
}

TEST_F(Index, GetGameFindsTheFirstRecord) {
  const Json game = library::get_game("snes-5f072ae4d0d9");
  EXPECT_EQ(game["title"], "Super Mario World");
  EXPECT_TRUE(library::get_game("snes-000000000000").is_null());
}

TEST_F(Index, CustomisationIsLaidOverWhenReading) {
  const std::string before = stored();
  Json custom = Json::object();
  // Zelda gets a name and art settings but no cover file; Mario gets an empty name, art settings
  // and a cover file. So one shows a new title without custom_art, and the other the reverse.
  custom["gba-d746be8e4ef1"] = Json{{"name", "My Zelda"}, {"art", Json{{"x", 30}}}};
  custom["snes-5f072ae4d0d9"] = Json{{"name", ""}, {"art", Json{{"v", 2}}}};
  lumetra::config::update(Json{{"game_custom", custom}});
  fs::create_directories(data() / "cache" / "custom");
  std::ofstream(data() / "cache" / "custom" / "snes-5f072ae4d0d9.png") << "png";

  const Json index = library::load_index();
  EXPECT_EQ(index["games"][0]["title"], "My Zelda");
  EXPECT_FALSE(index["games"][0].contains("custom_art"));  // no cover file
  EXPECT_EQ(index["games"][1]["title"], "Super Mario World");
  // Only v was stored; x, y and scale are filled in as 50, 50 and 100.
  EXPECT_EQ(lumetra::util::dumps_api(index["games"][1]["custom_art"]),
            R"({"x": 50, "y": 50, "scale": 100, "v": 2})");
  EXPECT_EQ(library::get_game("gba-d746be8e4ef1")["title"], "My Zelda");
  EXPECT_EQ(stored(), before);  // reading never writes

  // editing writes the records as scanned, so a cleared name shows the scanned title again
  library::set_boxart("snes-5f072ae4d0d9", "/art.png");
  EXPECT_EQ(stored().find("My Zelda"), std::string::npos);
  EXPECT_EQ(stored().find("custom_art"), std::string::npos);
}

TEST_F(Index, ApplyLeavesGamesAloneWithoutCustomisation) {
  Json game = Json{{"id", "gba-1"}, {"title", "T"}};
  const Json copy = game;
  lumetra::customize::apply(game, Json::object());
  EXPECT_EQ(game, copy);
  // An entry without any settings counts the same as no entry at all.
  lumetra::customize::apply(game, Json{{"gba-1", Json::object()}});
  EXPECT_EQ(game, copy);
  lumetra::customize::apply(game, Json{{"gba-1", Json{{"name", "  "}}}});
  EXPECT_EQ(game["title"], "  ");  // a stored name is used as stored
}

TEST_F(Index, SetBoxartStoresThePathAndAlwaysRewrites) {
  library::set_boxart("gba-d746be8e4ef1", "/cache/zelda.png");
  EXPECT_EQ(library::get_game("gba-d746be8e4ef1")["boxart"], "/cache/zelda.png");
  EXPECT_TRUE(library::get_game("snes-5f072ae4d0d9")["boxart"].is_null());
  fs::remove(data() / "library.json");
  // No record has this id and the file is gone, yet an empty index is written: the rewrite does
  // not depend on finding the game.
  library::set_boxart("nothing", "/x.png");
  EXPECT_EQ(stored(), "{\n  \"systems\": [],\n  \"games\": []\n}");
}

// A library.json as the program writes it today, with an escaped title, a program and a Steam
// game, loads whole and is written back byte for byte.
TEST_F(Index, TodaysFileLoadsAndIsWrittenBackByteForByte) {
  const std::string text =
      "{\n  \"systems\": [\n    {\n      \"id\": \"snes\",\n      \"name\": \"Super Nintendo\",\n"
      "      \"count\": 1\n    }\n  ],\n  \"games\": [\n    {\n      \"id\": \"snes-5f072ae4d0d9\",\n"
      "      \"system\": \"snes\",\n      \"title\": \"Caf\\u00e9 \\ud83d\\ude00\",\n"
      "      \"rom_name\": \"Caf\\u00e9\",\n      \"file\": \"/roms/Caf\\u00e9.sfc\",\n"
      "      \"size\": 524288,\n      \"boxart\": null\n    },\n    {\n      \"id\": "
      "\"other-366afbecf28f\",\n"
      "      \"system\": \"other\",\n      \"title\": \"Tool\",\n      \"rom_name\": \"Tool\",\n"
      "      \"file\": \"/games/tool\",\n      \"launcher\": \"exe\",\n      \"size\": 0,\n"
      "      \"boxart\": \"/cache/boxart/other-366afbecf28f.png\"\n    },\n    {\n      \"id\": "
      "\"steam-70\",\n"
      "      \"system\": \"steam\",\n      \"title\": \"Half-Life\",\n      \"rom_name\": \"Half-Life\",\n"
      "      \"file\": \"\",\n      \"appid\": \"70\",\n      \"launcher\": \"steam\",\n      \"size\": 0,\n"
      "      \"boxart\": null\n    }\n  ]\n}";
  std::ofstream(data() / "library.json", std::ios::binary | std::ios::trunc) << text;
  EXPECT_EQ(library::load_index()["games"].size(), 3u);
  EXPECT_EQ(library::get_game("snes-5f072ae4d0d9")["title"], "Caf\xc3\xa9 \xf0\x9f\x98\x80");
  library::set_boxart("no-such-game", "/x.png");  // rewrites the file, changing nothing
  EXPECT_EQ(stored(), text);
}

TEST_F(Index, AddAndRemoveUserPrograms) {
  const Json entry = Json{{"id", "other-366afbecf28f"}, {"name", "Tool"}, {"path", "C:\\Games\\Tool.exe"}};
  Json index = library::add_custom_game(entry);
  // The new record is sorted in by system, between gba and snes, not appended. The list of systems
  // has its own order, with other at the end.
  EXPECT_EQ(ids(index), (std::vector<std::string>{"gba-d746be8e4ef1", "other-366afbecf28f",
                                                  "snes-5f072ae4d0d9"}));
  EXPECT_EQ(index["systems"].back()["id"], "other");
  EXPECT_EQ(index["systems"].back()["count"], 1);
  EXPECT_EQ(library::load_index(), index);

  // an existing record stays as it was
  index = library::add_custom_game(Json{{"id", "other-366afbecf28f"}, {"name", "Renamed"}, {"path", "x"}});
  EXPECT_EQ(library::get_game("other-366afbecf28f")["title"], "Tool");
  EXPECT_EQ(index["games"].size(), 3u);

  // removal drops every record with the id, whatever its kind
  index = library::remove_custom_game("snes-5f072ae4d0d9");
  EXPECT_EQ(ids(index), (std::vector<std::string>{"gba-d746be8e4ef1", "other-366afbecf28f"}));
  index = library::remove_custom_game("other-366afbecf28f");
  // Systems whose last game was removed disappear from the list, which leaves only gba.
  EXPECT_EQ(index["systems"].size(), 1u);
  EXPECT_EQ(library::load_index(), index);
}

TEST_F(Index, ConcurrentWritersLoseNothing) {
  constexpr int kPrograms = 24;
  std::atomic<bool> saw_partial{false};
  std::atomic<bool> done{false};
  std::thread reader([&] {
    while (!done) {
      // The index starts with two games and nothing here removes any. An unreadable file loads as
      // empty, so a half-written one would show up as fewer than two.
      if (library::load_index()["games"].size() < 2) saw_partial = true;
    }
  });
  std::vector<std::thread> writers;
  for (int w = 0; w < 4; ++w) {
    writers.emplace_back([w] {
      // Writer w takes w, w + 4, w + 8 and so on: writer 1 adds 1, 5, 9, 13, 17 and 21. Together
      // the four cover 0 to 23 once each, so no id is added twice.
      for (int i = w; i < kPrograms; i += 4) {
        const std::string id = "other-" + std::to_string(i);
        library::add_custom_game(Json{{"id", id}, {"name", "P" + std::to_string(i)}, {"path", "/p"}});
        // All writers change this same record, so whole-file rewrites of two kinds compete with
        // each other.
        library::set_boxart("gba-d746be8e4ef1", "/art/" + std::to_string(i) + ".png");
      }
    });
  }
  for (auto& t : writers) t.join();
  // Set only after all writers are joined, so the reader overlaps their work; it has to be set
  // before the reader is joined, or that join never returns.
  done = true;
  reader.join();
  EXPECT_FALSE(saw_partial);
  // Two scanned games plus 24 programs make 26. Two edits that both started from the same old
  // index would lose one and leave fewer.
  EXPECT_EQ(library::load_index()["games"].size(), 2u + kPrograms);
  for (const auto& entry : fs::directory_iterator(data()))  // no temporary files left behind
    EXPECT_TRUE(entry.path().filename() == "config.json" || entry.path().filename() == "library.json" ||
                entry.path().filename() == "cache")
        << entry.path();
}

}  // namespace
