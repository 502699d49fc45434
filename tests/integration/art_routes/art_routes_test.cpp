/*
 * Exercises the scrape, IGDB, image search, metadata and cache routes of a running server over
 * loopback, with the outside services replaced by scripted replies. Each test first puts index
 * files, cache files or canned answers into its ArtWorld, then sends requests through call and
 * compares the JSON that comes back. The server runs beside the test, so a long scrape can be
 * watched through a second route while the first request is still open. IGDB counts as not
 * configured until a test asks its fake for credentials.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "lumetra/server/serve.hpp"
#include "support/igdb_fake.hpp"
#include "util/http_client.hpp"

using lumetra::Json;
using namespace lumetra::testing;
namespace http = lumetra::util::http;

namespace {

struct Answer {
  int status;
  Json body;
};

class ArtRoutes : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    // An assertion rather than an expectation: without a server, each call in the test body would
    // be pointless.
    ASSERT_TRUE(server.start(&error)) << error;
  }
  // POST carries an empty JSON object and other methods carry no body. A reply that is not JSON is
  // kept as a string value, so a failed comparison shows the text received.
  Answer call(const std::string& method, const std::string& path) {
    http::Options options;
    options.timeout_s = 10;
    options.headers = {{"Content-Type", "application/json"}};
    auto result = http::request(method, server.url() + path, method == "POST" ? "{}" : "", options);
    auto body = lumetra::util::parse(result.body);
    return {result.status, body ? *body : Json(result.body)};
  }
  // The " (USA)" added to rom_name is what the image is looked up by, as in "Alpha (USA).png"; the
  // null boxart marks the art as still to be fetched.
  Json snes_game(const std::string& id, const std::string& title) {
    return Json{{"id", id}, {"system", "snes"}, {"title", title}, {"rom_name", title + " (USA)"}, {"boxart", nullptr}};
  }

  // Order matters here: igdb is built from world, and server, declared last, is destroyed first,
  // while the other two still exist. Port 0 lets the system pick a free port.
  ArtWorld world;
  IgdbFake igdb{world};
  lumetra::server::ServerThread server{"127.0.0.1", 0};
};

// Alpha's image is held back until release is set, which freezes the scrape at its first game.
TEST_F(ArtRoutes, ScrapeAnswersWhenDoneAndShowsProgressMeanwhile) {
  world.write_index(Json::array({snes_game("snes-a", "Alpha"), snes_game("snes-b", "Beta Quest")}));
  // Atomic because the test sets it while the fake's handler reads it on another thread.
  std::atomic<bool> release{false};
  world.fake.on("GET", raw_path(SNES_REPO, "Alpha%20%28USA%29.png"), [&](const FakeRequest&) {
    // Gives up after about 5 s (1000 waits of 5 ms), below the 10 s time-out of call, so a failing
    // test cannot hang.
    for (int i = 0; i < 1000 && !release; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return FakeResponse::bytes(PNG_BYTES, "image/png");
  });
  // An empty listing leaves Beta Quest without any candidate image, hence one fetched out of two.
  world.fake.on("GET", tree_path(SNES_REPO), FakeResponse::json(tree_answer({})));

  // The POST answers when the scrape is over, so it needs a thread of its own.
  auto scrape = std::async(std::launch::async, [&] { return call("POST", "/api/scrape"); });
  Json status;
  for (int i = 0; i < 1000; ++i) {
    status = call("GET", "/api/scrape_status").body;
    if (status["running"] == true) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(status["running"], true);
  EXPECT_EQ(status["done"], 0);
  release = true;
  const Answer done = scrape.get();
  EXPECT_EQ(done.status, 200);
  EXPECT_EQ(done.body, (Json{{"total", 2}, {"fetched", 1}}));
  // After the end the status keeps its last values, including the title of the last game handled.
  EXPECT_EQ(call("GET", "/api/scrape_status").body,
            (Json{{"running", false}, {"done", 2}, {"total", 2}, {"fetched", 1}, {"title", "Beta Quest"},
                  {"cancelled", false}}));
}

TEST_F(ArtRoutes, IgdbRoutesWithoutCredentials) {
  EXPECT_EQ(call("GET", "/api/igdb_cover?name=Super%20Mario%20World").body, (Json{{"url", ""}}));
  EXPECT_EQ(call("GET", "/api/igdb_cover_id?id=abc").body, (Json{{"url", ""}}));
  // With a name but no credentials the lookup is an error; without a name it is merely no match.
  EXPECT_EQ(call("GET", "/api/igdb_resolve?name=Zool").body, (Json{{"error", true}}));
  EXPECT_EQ(call("GET", "/api/igdb_resolve").body, (Json{{"no_match", true}}));
  EXPECT_EQ(call("GET", "/api/image_search").body, (Json{{"results", Json::array()}, {"curated", Json::array()}}));
  EXPECT_EQ(call("GET", "/api/image_search?game_id=nope&q=x").body,
            (Json{{"results", Json::array()}, {"curated", Json::array()}, {"igdb_configured", false}}));
  EXPECT_EQ(call("GET", "/api/igdb_test").body,
            (Json{{"configured", false}, {"message", "No IGDB Client ID/Secret set in Settings."}}));
  // None of the calls above may reach an outside service.
  EXPECT_TRUE(world.fake.requests().empty());
}

TEST_F(ArtRoutes, IgdbRoutesWithAnswers) {
  igdb.credentials();
  // The cover search wants results that have a cover and takes 8, while the resolve search further
  // down takes 12 and also asks for category and parents.
  igdb.answer("search \"Zool\"; fields name,cover.image_id; where cover != null; limit 8;",
              Json::array({Json{{"name", "Zool"}, {"cover", Json{{"image_id", "z1"}}}}}));
  igdb.answer("fields cover.image_id; where id=12;", Json::array({Json{{"cover", Json{{"image_id", "z12"}}}}}));
  igdb.answer("search \"Zool\"; fields id,name,category,version_parent,parent_game; limit 12;",
              Json::array({Json{{"id", 12}, {"name", "Zool"}, {"category", 0}}}));
  EXPECT_EQ(call("GET", "/api/igdb_cover?name=Zool").body, (Json{{"url", igdb.image("cover_big", "z1")}}));
  EXPECT_EQ(call("GET", "/api/igdb_cover_id?id=12").body, (Json{{"url", igdb.image("cover_big", "z12")}}));
  EXPECT_EQ(call("GET", "/api/igdb_resolve?name=Zool").body, (Json{{"id", 12}, {"name", "Zool"}}));
}

TEST_F(ArtRoutes, GameMetaAndItsNotFound) {
  world.write_index(Json::array({snes_game("snes-a", "Alpha")}));
  const Json not_found = {{"error", "game not found"}};
  for (const char* path : {"/api/game_meta", "/api/game_meta?game_id=", "/api/game_meta?game_id=nope"}) {
    auto answer = call("GET", path);
    EXPECT_EQ(answer.status, 404) << path;
    EXPECT_EQ(answer.body, not_found) << path;
  }
  auto answer = call("GET", "/api/game_meta?game_id=snes-a");
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, (Json{{"title", "Alpha"}, {"source", "none"}, {"igdb_configured", false}, {"game_id", "snes-a"}}));

  // a stored record: only force=1 asks again
  world.tmp.write("appdata/Lumetra/cache/meta/snes-a.json", "{\"source\": \"igdb\", \"title\": \"Stored\", \"igdb_configured\": true}");
  EXPECT_EQ(call("GET", "/api/game_meta?game_id=snes-a&force=true").body["title"], "Stored");
  // Asking again without credentials finds nothing, so the source turns from the stored "igdb" to
  // "none".
  EXPECT_EQ(call("GET", "/api/game_meta?game_id=snes-a&force=1").body["source"], "none");
}

TEST_F(ArtRoutes, ClearCacheSumsBothCaches) {
  world.tmp.write("appdata/Lumetra/cache/meta/a.json", "{}");
  world.tmp.write("appdata/Lumetra/cache/meta/b.json", "{}");
  world.tmp.write("appdata/Lumetra/cache/list_snes.json", "[]");
  world.tmp.write("appdata/Lumetra/cache/igdb_resolve.json", "{}");
  // Three are counted: two metadata records and one list. The resolve file is neither counted nor
  // removed.
  EXPECT_EQ(call("POST", "/api/clear_cache").body, (Json{{"ok", true}, {"cleared", 3}}));
  EXPECT_EQ(call("POST", "/api/clear_cache").body, (Json{{"ok", true}, {"cleared", 0}}));
  EXPECT_TRUE(std::filesystem::exists(world.data() / "cache" / "igdb_resolve.json"));
}

}  // namespace
