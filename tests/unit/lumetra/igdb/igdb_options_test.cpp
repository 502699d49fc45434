/*
 * Checks how a name is resolved to an IGDB game and how the pictures offered for a library game
 * are gathered, all against a fake server. Resolving searches by name, scores the hits, moves from
 * a port or edition to its base game with a second query, and stores the outcome under the
 * normalised name. The image search combines IGDB pictures with curated ones, which come from a
 * repository listing or, for Steam games, straight from the app id. Fake answers are tied to the
 * exact query text, so the tests also pin the wording of each query.
 */
#include <gtest/gtest.h>

#include "lumetra/igdb/igdb.hpp"
#include "support/igdb_fake.hpp"

using lumetra::Json;
using namespace lumetra::testing;
namespace igdb = lumetra::igdb;

namespace {

// Begins with a space because it is appended directly after the semicolon of the search clause.
const std::string RESOLVE_FIELDS = " fields id,name,category,version_parent,parent_game; limit 12;";

class IgdbOptions : public ::testing::Test {
 protected:
  // Runs after world and igdb have been built, although it stands above them, so every test of
  // this fixture starts with credentials.
  void SetUp() override { igdb.credentials(); }
  ArtWorld world;
  IgdbFake igdb{world};
};

TEST_F(IgdbOptions, ResolvePortToItsParentGame) {
  // Hit 1029 wins over 900 and 1030 because of its name. It has version_parent 1022, so a second
  // query fetches that game, and the answer carries the id and name of the parent, not of the hit.
  igdb.answer("search \"Zelda, The - Ocarina of Time\";" + RESOLVE_FIELDS,
              Json::array({
                  Json{{"id", 900}, {"name", "Zelda Ocarina Time Hack"}, {"category", 5}},
                  Json{{"id", 1030}, {"name", "The Legend of Zelda: Ocarina of Time 3D"}, {"category", 11}},
                  Json{{"id", 1029}, {"name", "Zelda: Ocarina of Time"}, {"category", 11}, {"version_parent", 1022}},
              }));
  igdb.answer("fields id,name; where id=1022;", Json::array({Json{{"id", 1022}, {"name", "The Legend of Zelda: Ocarina of Time"}}}));
  EXPECT_EQ(igdb::igdb_resolve("Zelda, The - Ocarina of Time"),
            (Json{{"id", 1022}, {"name", "The Legend of Zelda: Ocarina of Time"}}));
  EXPECT_EQ(igdb.queries().back(), "fields id,name; where id=1022;");
}

TEST_F(IgdbOptions, ResolveScoringBaseIdsAndNames) {
  struct Case {
    const char* label;
    Json hits;
    Json base_answer;  // answer to the base-game query of id 7, when asked
    Json expected;
  };
  // The hits are scored against a name such as "Metroid Fusion X 1". Category 0 marks a main game
  // and earns a bonus, which lifts "Metroid Fusion Xy" above the closer name. A version_parent of
  // 0 counts as none, so parent_game 7 is followed. If the base query gives no usable name, id 7
  // is still returned, together with the hit's own name.
  const std::vector<Case> cases = {
      {"main game bonus beats a slightly closer name",
       Json::array({Json{{"id", 1}, {"name", "Metroid Fusion X"}, {"category", 3}},
                    Json{{"id", 2}, {"name", "Metroid Fusion Xy"}, {"category", 0}}}),
       Json::array(), Json{{"id", 2}, {"name", "Metroid Fusion Xy"}}},
      {"first of equal scores", Json::array({Json{{"id", 3}, {"name", "Metroid Fusion X"}}, Json{{"id", 4}, {"name", "Metroid Fusion X"}}}),
       Json::array(), Json{{"id", 3}, {"name", "Metroid Fusion X"}}},
      {"parent game when no version parent",
       Json::array({Json{{"id", 5}, {"name", "Metroid Fusion X"}, {"version_parent", 0}, {"parent_game", 7}}}),
       Json::array({Json{{"id", 7}, {"name", "Parent"}}}), Json{{"id", 7}, {"name", "Parent"}}},
      {"base game without a name keeps the hit's name",
       Json::array({Json{{"id", 5}, {"name", "Metroid Fusion X"}, {"parent_game", 7}}}),
       Json::array({Json{{"id", 7}}}), Json{{"id", 7}, {"name", "Metroid Fusion X"}}},
      {"failed base query keeps the hit's name", Json::array({Json{{"id", 5}, {"name", "Metroid Fusion X"}, {"parent_game", 7}}}),
       Json::object({{"wrong", "shape"}}), Json{{"id", 7}, {"name", "Metroid Fusion X"}}},
      {"no hits", Json::array(), Json::array(), Json{{"no_match", true}}},
      {"not a list", Json::object({{"message", "odd"}}), Json::array(), Json{{"no_match", true}}},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // The number makes every name a new cache key. Without it, the second case would get the
    // stored answer of the first.
    const std::string name = "Metroid Fusion X " + std::to_string(++n);
    igdb.answer("search \"" + name + "\";" + RESOLVE_FIELDS, c.hits);
    // The query text is the same in every round, so each case must set its own answer over the
    // previous one.
    igdb.answer("fields id,name; where id=7;", c.base_answer);
    EXPECT_EQ(igdb::igdb_resolve(name), c.expected);
  }
}

TEST_F(IgdbOptions, ResolveCachesByNormalisedNameOnDisk) {
  igdb.answer("search \"Super Mario World (USA)\";" + RESOLVE_FIELDS,
              Json::array({Json{{"id", 1070}, {"name", "Super Mario World"}, {"category", 0}}}));
  const Json expected = {{"id", 1070}, {"name", "Super Mario World"}};
  EXPECT_EQ(igdb::igdb_resolve("Super Mario World (USA)"), expected);
  // Lower case and the missing region tag lead to the same key, "super mario world", so no second
  // query is sent.
  EXPECT_EQ(igdb::igdb_resolve("super mario world"), expected);
  EXPECT_EQ(igdb.queries().size(), 1u);
  EXPECT_EQ(read_file(world.data() / "cache" / "igdb_resolve.json"),
            "{\"super mario world\": {\"id\": 1070, \"name\": \"Super Mario World\"}}");
  // With the memory emptied, the next answer can only come from the file; the query count stays at
  // 1. The exclamation mark does not count in the key either.
  igdb::_igdb_reset();
  EXPECT_EQ(igdb::igdb_resolve("SUPER MARIO WORLD!"), expected);
  EXPECT_EQ(igdb.queries().size(), 1u);
  // The tag in brackets is dropped from the key and nothing is left of the name, so there is no
  // match.
  EXPECT_EQ(igdb::igdb_resolve("(USA)"), (Json{{"no_match", true}})) << "empty key";
}

TEST_F(IgdbOptions, ResolveFailuresAreNotCached) {
  const std::string query = "search \"Chrono Trigger\";" + RESOLVE_FIELDS;
  // The body is a valid empty list, which would mean no_match if it arrived. It is held back for
  // 1.5 s against a limit of 0.3 s, so the error shows that the timeout was noticed.
  FakeResponse slow = FakeResponse::json("[]");
  slow.delay = std::chrono::milliseconds(1500);
  world.env.set("LUMETRA_NET_TIMEOUT_S", "0.3");
  for (const auto& outage : {FakeResponse::text("down", 503), FakeResponse::text(HTML_PAGE), slow}) {
    igdb.answer(query, outage);
    EXPECT_EQ(igdb::igdb_resolve("Chrono Trigger"), (Json{{"error", true}}));
  }
  igdb.token(FakeResponse::text("no", 401));
  // Drops the token held in memory; while it is valid it would be reused and the 401 never met.
  igdb::_igdb_reset();
  EXPECT_EQ(igdb::igdb_resolve("Chrono Trigger"), (Json{{"error", true}}));
  // Were one of these errors stored, the name would stay unresolved after the service is back.
  EXPECT_FALSE(std::filesystem::exists(world.data() / "cache" / "igdb_resolve.json"));

  igdb.token(FakeResponse::json("{\"access_token\": \"back\"}"));
  igdb.answer(query, Json::array({Json{{"id", 3}, {"name", "Chrono Trigger"}}}));
  // There is no reset before this call, so it also shows that no error was kept in memory.
  EXPECT_EQ(igdb::igdb_resolve("Chrono Trigger"), (Json{{"id", 3}, {"name", "Chrono Trigger"}}));
}

TEST(IgdbClean, TrimsDropsDuplicatesSvgAndNonHttp) {
  // Trimming comes before the comparison, so the first two entries are one address. The order of
  // first appearance is kept.
  EXPECT_EQ(igdb::_clean({" https://a/1.jpg ", "https://a/1.jpg", "http://b/2.png", "https://c/logo.svg",
                               "data:image/png;base64,AAAA", "", "ftp://x/y.jpg", "https://d/3.jpg"}),
            (std::vector<std::string>{"https://a/1.jpg", "http://b/2.png", "https://d/3.jpg"}));
}

TEST_F(IgdbOptions, SearchListsCoversThenArtworksAndScreenshots) {
  // The data mixes in broken parts: an artwork without image_id, artworks that are not a list, and
  // an entry that is not a game. Each is skipped without losing the rest.
  igdb.answer("search \"Super Mario World\"; fields name,cover.image_id,artworks.image_id,screenshots.image_id; limit 10;",
              Json::array({
                  Json{{"name", "A"}, {"cover", Json{{"image_id", "ca"}}},
                       {"artworks", Json::array({Json{{"image_id", "aa"}}, Json{{"url", "x"}}})},
                       {"screenshots", Json::array({Json{{"image_id", "sa"}}})}},
                  Json{{"name", "B"}, {"screenshots", Json::array({Json{{"image_id", "sb"}}})}},
                  Json{{"name", "C"}, {"cover", Json{{"image_id", "cc"}}}, {"artworks", "not a list"}},
                  Json("not a game"),
              }));
  // The covers of all games come before any other picture: "cc" of the third game stands ahead of
  // "aa" of the first. Covers use the cover_big size, the others 720p.
  EXPECT_EQ(igdb::igdb_search("Super Mario World"),
            (std::vector<std::string>{igdb.image("cover_big", "ca"), igdb.image("cover_big", "cc"), igdb.image("720p", "aa"),
                                      igdb.image("720p", "sa"), igdb.image("720p", "sb")}));
  // The second argument of igdb_search ends up as the limit in the query. An object in place of a
  // list gives an empty result.
  igdb.answer("search \"Broken\"; fields name,cover.image_id,artworks.image_id,screenshots.image_id; limit 3;",
              Json{{"message", "Authorization Failure"}});
  EXPECT_TRUE(igdb::igdb_search("Broken", 3).empty());
}

TEST_F(IgdbOptions, ImageSearchForALibraryGame) {
  world.write_index(Json::array({
      Json{{"id", "snes-1"}, {"system", "snes"}, {"title", "Super Mario World"}, {"rom_name", "Super Mario World (U)"}},
      Json{{"id", "steam-620"}, {"system", "steam"}, {"title", "Portal 2"}, {"launcher", "steam"}, {"appid", "620"}},
  }));
  world.fake.on("GET", tree_path(SNES_REPO),
                FakeResponse::json(tree_answer({"Super Mario World (USA)", "Super Mario World (Japan)", "Zool (USA)"})));
  igdb.answer("search \"Super Mario World\"; fields name,cover.image_id,artworks.image_id,screenshots.image_id; limit 10;",
              Json::array({Json{{"name", "Super Mario World"}, {"cover", Json{{"image_id", "smw"}}}}}));

  // A blank query is replaced by the title of the game, which is why the answer reports "Super
  // Mario World".
  Json answer = igdb::image_search("snes-1", "   ");
  const std::string raw = world.fake.url() + raw_path(SNES_REPO, "");
  // Of the two regional files for the title only the USA one is offered, and the unrelated Zool is
  // left out. The names are escaped for the address, brackets included.
  EXPECT_EQ(answer, (Json{{"query", "Super Mario World"},
                          {"results", Json::array({igdb.image("cover_big", "smw")})},
                          {"curated", Json::array({raw + "Super%20Mario%20World%20%28USA%29.png"})},
                          {"igdb_configured", true}}));

  // A typed query changes only the IGDB search. The curated pictures still belong to the game,
  // here by its app id.
  Json steam = igdb::image_search("steam-620", "Portal");
  EXPECT_EQ(steam["query"], "Portal");
  EXPECT_EQ(steam["curated"], (Json::array({world.fake.url() + "/steam/apps/620/library_600x900.jpg",
                                            world.fake.url() + "/steam/apps/620/header.jpg"})));

  // For an unknown game the lists are empty and there is no query key, but igdb_configured is
  // still reported.
  EXPECT_EQ(igdb::image_search("nope"),
            (Json{{"results", Json::array()}, {"curated", Json::array()}, {"igdb_configured", true}}));
}

TEST_F(IgdbOptions, CuratedOptionsFromTheListing) {
  world.fake.on("GET", tree_path(SNES_REPO),
                FakeResponse::json(tree_answer({"Mario Kart - Super Circuit (USA)", "Super Mario Kart (USA)",
                                                "Super Mario Kart (Japan)", "Zool (USA)"})));
  const Json game = {{"id", "snes-1"}, {"system", "snes"}, {"title", "Super Mario Kart"}, {"rom_name", ""}};
  const std::string raw = world.fake.url() + raw_path(SNES_REPO, "");
  // The exact title comes first, then a title that shares its words. The Japan file of the same
  // title is not listed again.
  EXPECT_EQ(igdb::curated_options(game),
            (std::vector<std::string>{raw + "Super%20Mario%20Kart%20%28USA%29.png",
                                      raw + "Mario%20Kart%20-%20Super%20Circuit%20%28USA%29.png"}));
  // The second argument caps the list: the two matches above shrink to one, and 0 gives none.
  EXPECT_EQ(igdb::curated_options(game, 1).size(), 1u);
  EXPECT_TRUE(igdb::curated_options(game, 0).empty());
  EXPECT_TRUE(igdb::curated_options(Json{{"system", "other"}, {"title", "Tool"}}).empty());
}

TEST_F(IgdbOptions, SteamCuratedOptionsNeedNoListing) {
  const Json game = {{"id", "steam-620"}, {"system", "steam"}, {"launcher", "steam"}, {"appid", "620"}};
  // Both addresses are formed from the app id alone, the tall library picture before the header,
  // so nothing has to be requested.
  EXPECT_EQ(igdb::curated_options(game),
            (std::vector<std::string>{world.fake.url() + "/steam/apps/620/library_600x900.jpg",
                                      world.fake.url() + "/steam/apps/620/header.jpg"}));
  EXPECT_TRUE(world.fake.requests().empty());
}

}  // namespace
