/*
 * Follows a game from its library title to a stored metadata record. The first tests take the
 * steps one at a time: cleaning the name, listing search terms, scoring the results and converting
 * the chosen one. The GameMeta tests then run the whole path against a fake IGDB, where queries
 * are matched by their exact text. They also check when a record is cached, when the cache is
 * passed over, and what the connection test reports at each stage.
 */
#include <gtest/gtest.h>

#include "lumetra/metadata/metadata.hpp"
#include "support/igdb_fake.hpp"

using lumetra::Json;
using namespace lumetra::testing;
namespace metadata = lumetra::metadata;

namespace {

// Part of the exact query text that the fake matches on. A change to the field list or the limit
// in the client has to be repeated here, or the prepared answers are no longer found.
const std::string FIELDS =
    "fields name,first_release_date,summary,genres.name,platforms.name,category,total_rating_count,"
    "game_modes.name,multiplayer_modes.*,videos.video_id,screenshots.image_id,cover.image_id; limit 25;";

// Builds the query of the first pass, which is limited to the system's platform ids and to a set
// of categories.
std::string filtered(const std::string& search, const std::string& platforms) {
  return "search \"" + search + "\"; where platforms = (" + platforms + ") & category = (0,8,9,10,11); " + FIELDS;
}
// The second pass uses the same fields but no where clause, so it can find games listed under
// another platform or category.
std::string unfiltered(const std::string& search) { return "search \"" + search + "\"; " + FIELDS; }

TEST(MetadataNames, CleanName) {
  struct Case {
    Json game;
    std::string expected;
  };
  // An empty title falls back to rom_name, and a game with neither gives an empty string. "(USA)"
  // stays, because removing the tag would leave nothing to search for. An unclosed bracket is not
  // a tag.
  const std::vector<Case> cases = {
      {{{"title", "Super Mario World (USA) [!]"}}, "Super Mario World"},
      {{{"title", ""}, {"rom_name", "Zelda  -  (Beta)"}}, "Zelda"},
      {{{"title", " - Title:\t Sub  "}}, "Title: Sub"},
      {{{"title", "(USA)"}}, "(USA)"},
      {{{"title", "Game (unclosed"}}, "Game (unclosed"},
      {Json::object(), ""},
  };
  for (const auto& c : cases) EXPECT_EQ(metadata::_clean_name(c.game), c.expected) << c.game.dump();
}

TEST(MetadataNames, SearchCandidates) {
  struct Case {
    std::string title;
    std::vector<std::string> expected;
  };
  // The order is the order of asking, from the full title to looser forms: cut at a separator,
  // separators replaced by spaces, apostrophes removed. "A - B: C" is cut at each separator in
  // turn, giving "A" and then "A - B". Double quotes are dropped because the query itself puts the
  // term in quotes. "Mega Man X" has no variants, and repeats are left out, so one term remains.
  const std::vector<Case> cases = {
      {"DKC2 - Diddy's Kong Quest",
       {"DKC2 - Diddy's Kong Quest", "DKC2", "DKC2 Diddy's Kong Quest", "DKC2 - Diddys Kong Quest"}},
      {"Super \"Mario\" World: Special", {"Super Mario World: Special", "Super Mario World", "Super Mario World Special"}},
      {"A - B: C", {"A - B: C", "A", "A - B", "A B C"}},
      {"Tony Hawk\u2019s Pro Skater", {"Tony Hawk\u2019s Pro Skater", "Tony Hawks Pro Skater"}},
      {"Mega Man X", {"Mega Man X"}},
      {"AC/DC ~ Live", {"AC/DC ~ Live", "AC/DC", "AC DC Live"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(metadata::_igdb_search_candidates(Json{{"title", c.title}}), c.expected) << c.title;
}

TEST(MetadataScore, CanonicalGameWinsAndEachTermCounts) {
  const std::vector<int> snes = {19};
  const Json main_game = {{"name", "Super Mario World"}, {"category", 0}};
  const Json port = {{"name", "Super Mario World: Super Mario Advance 2"}, {"category", 11}};
  // The port's name begins with the full search term, so this guards against a longer name or a
  // port category beating the game itself.
  EXPECT_GT(metadata::_igdb_score(main_game, "super mario world", {}), metadata::_igdb_score(port, "super mario world", {}));

  struct Case {
    Json result;
    double expected;
  };
  // Each row changes one thing from a plain exact match worth 125. A missing category scores like
  // 0, while 9 costs 15, 11 costs 20 and 3 costs 65. Twenty ratings add 10, but 500 add just 30,
  // so popularity cannot outweigh a poor match. A shared platform id adds 20; a different one
  // costs nothing. "ZOOL!" shows that case and punctuation do not count in the name.
  const std::vector<Case> cases = {
      {{{"name", "Zool"}}, 125},
      {{{"name", "Zool"}, {"category", 0}}, 125},
      {{{"name", "Zool"}, {"category", 9}}, 110},
      {{{"name", "Zool"}, {"category", 11}}, 105},
      {{{"name", "Zool"}, {"category", 3}}, 60},
      {{{"name", "ZOOL!"}, {"total_rating_count", 20}}, 135},
      {{{"name", "Zool"}, {"total_rating_count", 500}}, 155},
      {{{"name", "Zool"}, {"total_rating_count", nullptr}}, 125},
      {{{"name", "Zool"}, {"platforms", Json::array({Json{{"id", 19}, {"name", "SNES"}}})}}, 145},
      {{{"name", "Zool"}, {"platforms", Json::array({Json{{"id", 18}, {"name", "NES"}}})}}, 125},
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(metadata::_igdb_score(c.result, "zool", snes), c.expected) << c.result.dump();
}

TEST(MetadataRecord, DatesPlayersVideoScreenshotsCover) {
  // 659145600 seconds are exactly 7629 days, which lands on 21 November 1990. The day has two
  // digits, as the next case shows.
  EXPECT_EQ(metadata::_format_date(659145600), "21 Nov, 1990");
  EXPECT_EQ(metadata::_format_date(1), "01 Jan, 1970");

  // The image and video addresses in the record begin with this world's fake service, so it must
  // exist before _record runs.
  ArtWorld world;
  Json shots = Json::array();
  // Ten are offered, two more than a record keeps.
  for (int i = 0; i < 10; ++i) shots.push_back(Json{{"image_id", "s" + std::to_string(i)}});
  const Json result = {{"id", 1},
                       {"name", "Super Mario World"},
                       {"first_release_date", 659145600},
                       {"summary", "Mario's quest."},
                       {"genres", Json::array({Json{{"id", 8}, {"name", "Platform"}}})},
                       {"platforms", Json::array({Json{{"id", 19}, {"name", "Super Nintendo Entertainment System"}}})},
                       {"game_modes", Json::array({Json{{"name", "Single player"}}, Json{{"name", "Multiplayer"}}})},
                       {"multiplayer_modes", Json::array({Json{{"offlinemax", 2}, {"onlinemax", 0}}, Json{{"offlinemax", 8}}})},
                       {"videos", Json::array({Json{{"video_id", "abc123"}}})},
                       {"screenshots", shots},
                       {"cover", Json{{"image_id", "co1"}}}};
  // Converts one search result. The outcome can be empty, so the tests assert it before reading
  // through it.
  auto record = metadata::_record(result);
  ASSERT_TRUE(record);
  const std::string images = world.fake.url() + "/igdb/image/upload/";
  Json expected_shots = Json::array();
  for (int i = 0; i < 8; ++i) expected_shots.push_back(images + "t_screenshot_big/s" + std::to_string(i) + ".jpg");
  // Compares the whole record, so an added or renamed key fails here. The player limit comes from
  // the first multiplayer entry: its offlinemax of 2 is used, although the second entry says 8.
  EXPECT_EQ(*record, (Json{{"source", "igdb"},
                           {"title", "Super Mario World"},
                           {"date", "21 Nov, 1990"},
                           {"summary", "Mario's quest."},
                           {"genres", Json::array({"Platform"})},
                           {"platforms", Json::array({"Super Nintendo Entertainment System"})},
                           {"players", Json::array({"Single player", "Multiplayer", "Up to 2 players"})},
                           {"video", Json{{"type", "youtube"}, {"url", world.fake.url() + "/embed/abc123"}}},
                           {"screenshots", expected_shots},
                           {"cover", images + "t_cover_big/co1.jpg"}}));

  // Optional parts that are missing or unusable become null instead of spoiling the record. A
  // release date of 0 counts as no date, a maximum of 1 gives no "Up to" text, and a video without
  // video_id is no video.
  auto bare = metadata::_record(Json{{"name", "X"}, {"first_release_date", 0},
                                     {"multiplayer_modes", Json::array({Json{{"offlinemax", 1}, {"onlinemax", nullptr}}})},
                                     {"videos", Json::array({Json{{"name", "trailer"}}})}});
  ASSERT_TRUE(bare);
  EXPECT_TRUE((*bare)["date"].is_null());
  EXPECT_EQ((*bare)["players"], Json::array());
  EXPECT_TRUE((*bare)["video"].is_null());
  EXPECT_TRUE((*bare)["cover"].is_null());
  EXPECT_TRUE((*bare)["summary"].is_null());

  // numbers no whole number holds count as absent; a fractional one is cut to its whole part
  auto huge = metadata::_record(Json{{"name", "X"}, {"first_release_date", 1e300},
                                     {"multiplayer_modes", Json::array({Json{{"offlinemax", -1e300}, {"onlinemax", 4.9}}})}});
  ASSERT_TRUE(huge);
  EXPECT_TRUE((*huge)["date"].is_null());
  // -1e300 is ignored and 4.9 is cut to 4, so the larger usable value is 4.
  EXPECT_EQ((*huge)["players"], Json::array({"Up to 4 players"}));

  // Here the whole result is refused: a genre without a name, a screenshot without image_id, or a
  // game mode that is not an object yields no record at all. This is stricter than the treatment
  // of videos above.
  EXPECT_FALSE(metadata::_record(Json{{"name", "X"}, {"genres", Json::array({Json{{"id", 1}}})}}));
  EXPECT_FALSE(metadata::_record(Json{{"name", "X"}, {"screenshots", Json::array({Json{{"url", "u"}}})}}));
  EXPECT_FALSE(metadata::_record(Json{{"name", "X"}, {"game_modes", Json::array({"Single player"})}}));
}

// Runs game_meta against the fake IGDB. The igdb member is built from world and has to be declared
// after it. Credentials are not set here; a test that wants requests to go out must first call
// igdb.credentials().
class GameMeta : public ::testing::Test {
 protected:
  // The title has a single search term and the system maps to platform 19, so one pass sends one
  // query.
  Json snes_game() { return Json{{"id", "snes-1"}, {"system", "snes"}, {"title", "Super Mario World"}, {"rom_name", "Super Mario World (USA)"}}; }
  // The file is named after the game's id, so two games with the same title do not share a record.
  std::filesystem::path cache_file(const std::string& id) { return world.data() / "cache" / "meta" / (id + ".json"); }
  ArtWorld world;
  IgdbFake igdb{world};
};

TEST_F(GameMeta, FilteredSearchPicksTheRetailGameAndCachesIt) {
  igdb.credentials();
  // The port is listed first on purpose: the choice has to come from the score, not from the
  // position in the reply.
  igdb.answer(filtered("Super Mario World", "19"),
              Json::array({Json{{"name", "Super Mario World: Super Mario Advance 2"}, {"category", 11}},
                           Json{{"name", "Super Mario World"}, {"first_release_date", 659145600}}}));
  Json record = metadata::game_meta(snes_game());
  EXPECT_EQ(record["source"], "igdb");
  EXPECT_EQ(record["title"], "Super Mario World");
  EXPECT_EQ(record["date"], "21 Nov, 1990");
  EXPECT_EQ(record["igdb_configured"], true);
  // One query proves that a hit in the filtered pass ends the search.
  EXPECT_EQ(igdb.queries(), (std::vector<std::string>{filtered("Super Mario World", "19")}));
  // The file holds the same text as the returned record, including igdb_configured.
  EXPECT_EQ(read_file(cache_file("snes-1")), lumetra::util::dumps_api(record));

  // from the cache without a request; forced: asked again and replaced
  EXPECT_EQ(metadata::game_meta(snes_game()), record);
  EXPECT_EQ(igdb.queries().size(), 1u);
  // Changes the answer for the same query, so the old title could come only from the cache and the
  // new one only from a fresh request.
  igdb.answer(filtered("Super Mario World", "19"), Json::array({Json{{"name", "Super Mario World (Renamed)"}}}));
  EXPECT_EQ(metadata::game_meta(snes_game(), true)["title"], "Super Mario World (Renamed)");
  EXPECT_EQ(igdb.queries().size(), 2u);
  // A forced lookup also rewrites the file; otherwise the next normal call would return the old
  // title.
  EXPECT_NE(read_file(cache_file("snes-1")).find("Renamed"), std::string::npos);
}

// With no platform ids to filter by, the first pass already sends unfiltered queries. The second
// pass repeats them when nothing is found, so three terms make six requests.
TEST_F(GameMeta, SystemWithoutPlatformsSendsEveryCandidateTwice) {
  igdb.credentials();
  const Json game = {{"id", "arcade-1"}, {"system", "arcade"}, {"title", "Metal Slug - Super Vehicle"}};
  Json record = metadata::game_meta(game);
  EXPECT_EQ(record, (Json{{"title", "Metal Slug - Super Vehicle"}, {"source", "none"}, {"igdb_configured", true}}));
  const std::vector<std::string> once = {unfiltered("Metal Slug - Super Vehicle"), unfiltered("Metal Slug"),
                                         unfiltered("Metal Slug Super Vehicle")};
  std::vector<std::string> twice = once;
  // The second round starts after the first has gone through all its terms; the terms are not sent
  // in pairs.
  twice.insert(twice.end(), once.begin(), once.end());
  EXPECT_EQ(igdb.queries(), twice);
  EXPECT_FALSE(std::filesystem::exists(cache_file("arcade-1"))) << "\"none\" is never cached";
}

TEST_F(GameMeta, UnfilteredPassAfterFilteredFails) {
  igdb.credentials();
  // Only the unfiltered query has an answer, so the record must come from the second pass.
  igdb.answer(unfiltered("Super Mario World"), Json::array({Json{{"name", "Super Mario World"}}}));
  EXPECT_EQ(metadata::game_meta(snes_game())["source"], "igdb");
  EXPECT_EQ(igdb.queries(), (std::vector<std::string>{filtered("Super Mario World", "19"), unfiltered("Super Mario World")}));
}

// Goes through the ways a lookup can fail. Each has to end in a "none" record with the library
// title, not in an exception.
TEST_F(GameMeta, NothingFoundGivesNoneRecords) {
  const Json none_unconfigured = {{"title", "Super Mario World"}, {"source", "none"}, {"igdb_configured", false}};
  EXPECT_EQ(metadata::game_meta(snes_game()), none_unconfigured);
  // Without credentials nothing is sent, not even a token request.
  EXPECT_TRUE(world.fake.requests().empty());

  igdb.credentials();
  const Json none = {{"title", "Super Mario World"}, {"source", "none"}, {"igdb_configured", true}};
  // The token request itself is refused. igdb_configured stays true, as it tells whether
  // credentials are set and not whether they work.
  igdb.token(FakeResponse::text("bad", 400));
  EXPECT_EQ(metadata::game_meta(snes_game()), none);

  igdb.token(FakeResponse::json("{\"access_token\": \"t\"}"));
  // The search succeeds, but its one result has a genre without a name, which _record refuses.
  igdb.answer(filtered("Super Mario World", "19"), Json::array({Json{{"name", "Super Mario World"}, {"genres", Json::array({Json{{"id", 1}}})}}}));
  EXPECT_EQ(metadata::game_meta(snes_game()), none) << "an entry without its name";
  // A web page in place of JSON, as a proxy or an outage may send, counts as no result.
  igdb.answer(filtered("Super Mario World", "19"), FakeResponse::text(HTML_PAGE));
  EXPECT_EQ(metadata::game_meta(snes_game()), none);
  // Checked after several failed lookups: had one been stored, a later lookup could not recover
  // once the service works again.
  EXPECT_FALSE(std::filesystem::exists(cache_file("snes-1")));

  // a corrupt or "none" cache file is ignored
  world.tmp.write("appdata/Lumetra/cache/meta/snes-1.json", "{\"source\": \"none\", \"title\": \"Stale\"}");
  // The title "Stale" must not show up, so the stored record is discarded as a whole.
  EXPECT_EQ(metadata::game_meta(snes_game()), none);
  world.tmp.write("appdata/Lumetra/cache/meta/snes-1.json", "{\"source\": ");
  // The JSON breaks off in the middle; the parse error must not reach the caller.
  EXPECT_EQ(metadata::game_meta(snes_game()), none);
}

// A result without a name is still accepted by _record, so game_meta has to fill in the title
// afterwards.
TEST_F(GameMeta, RecordWithoutANameGetsTheLibraryTitle) {
  igdb.credentials();
  igdb.answer(filtered("Super Mario World", "19"), Json::array({Json{{"summary", "s"}}}));
  Json record = metadata::game_meta(snes_game());
  EXPECT_EQ(record["source"], "igdb");
  EXPECT_EQ(record["title"], "Super Mario World");
}

TEST_F(GameMeta, ClearCacheCountsRemovedRecords) {
  // Nothing has been cached yet, which must count as zero and not as an error.
  EXPECT_EQ(metadata::clear_cache(), 0u);
  world.tmp.write("appdata/Lumetra/cache/meta/a.json", "{}");
  world.tmp.write("appdata/Lumetra/cache/meta/b.json", "{}");
  world.tmp.write("appdata/Lumetra/cache/meta/notes.txt", "x");
  // The two .json files are counted, while the text file is neither counted nor removed.
  EXPECT_EQ(metadata::clear_cache(), 2u);
  EXPECT_TRUE(std::filesystem::exists(world.data() / "cache" / "meta" / "notes.txt"));
}

// The connection test stops at the first stage that fails: credentials, then login, then a sample
// query. The keys in its reply show how far it came.
TEST_F(GameMeta, ConnectionTestMessages) {
  EXPECT_EQ(metadata::igdb_test(),
            (Json{{"configured", false}, {"message", "No IGDB Client ID/Secret set in Settings."}}));
  igdb.credentials();
  igdb.token(FakeResponse::text("nope", 403));
  EXPECT_EQ(metadata::igdb_test(),
            (Json{{"configured", true}, {"token", false},
                  {"message", "Twitch login failed \u2014 double-check the Client ID and Client Secret."}}));

  igdb.token(FakeResponse::json("{\"access_token\": \"t\"}"));
  const std::string sample = "search \"Super Mario World\"; fields name; limit 3;";
  // The empty name stays in the sample list but is left out of the message, which would otherwise
  // show two commas in a row.
  igdb.answer(sample, Json::array({Json{{"name", "Super Mario World"}}, Json{{"name", ""}}, Json{{"name", "Super Mario World 2"}}}));
  EXPECT_EQ(metadata::igdb_test(),
            (Json{{"configured", true}, {"token", true},
                  {"sample", Json::array({"Super Mario World", "", "Super Mario World 2"})},
                  {"message", "Connected \u2014 sample search returned: Super Mario World, Super Mario World 2"}}));
  igdb.answer(sample, Json::array());
  EXPECT_EQ(metadata::igdb_test()["message"], "Connected \u2014 sample search returned: no results");
  // Login works and the query fails, so token stays true and no sample is given.
  igdb.answer(sample, FakeResponse::text("outage", 502));
  Json failed = metadata::igdb_test();
  EXPECT_EQ(failed["token"], true);
  // Only the beginning is fixed; the rest carries the cause of the failure.
  EXPECT_EQ(failed["message"].get<std::string>().rfind("Query failed: ", 0), 0u) << failed.dump();
  EXPECT_FALSE(failed.contains("sample"));
}

}  // namespace
