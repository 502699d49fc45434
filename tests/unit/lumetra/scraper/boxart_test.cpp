/*
 * Checks how box art is found, downloaded, cached and written to the library, with a fake server
 * and a temporary data folder in place of the real ones. A lookup goes from the cached image to
 * the exact file names and then to a fuzzy match in the system's listing, which is itself sought
 * in memory, on disk and on the network; Steam games use two CDN images instead. Failures are
 * checked by what they leave behind: the old file, no file, or an empty listing. Listings outlive
 * a single call, so tests that replace one already read clear the cache first and count requests
 * to tell its source.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "lumetra/library/library.hpp"
#include "lumetra/scraper/boxart.hpp"
#include "lumetra/scraper/download.hpp"
#include "lumetra/scraper/listing.hpp"
#include "support/art_fakes.hpp"
#include "platform/files.hpp"
#include "util/fs.hpp"

namespace fs = std::filesystem;
using lumetra::Json;
using namespace lumetra::testing;
namespace scraper = lumetra::scraper;

namespace {

// GoogleTest builds a new fixture for each test, so server answers, recorded requests and the data
// folder start afresh with each ArtWorld.
class Boxart : public ::testing::Test {
 protected:
  // The null box art is what marks the game as still to be done for scrape_all. The default id
  // matches art_file("snes-1").
  Json snes_game(const std::string& title, const std::string& rom_name, const std::string& id = "snes-1") {
    return Json{{"id", id}, {"system", "snes"}, {"title", title}, {"rom_name", rom_name}, {"boxart", nullptr}};
  }
  fs::path art_file(const std::string& id) { return world.data() / "cache" / "boxart" / (id + ".png"); }
  void serve_listing(const std::vector<std::string>& names) {
    world.fake.on("GET", tree_path(SNES_REPO), FakeResponse::json(tree_answer(names)));
  }
  ArtWorld world;
};

TEST(ImageSignature, RecognisesPngJpegGifOnly) {
  EXPECT_TRUE(scraper::_is_image(PNG_BYTES));
  EXPECT_TRUE(scraper::_is_image(JPEG_BYTES));
  EXPECT_TRUE(scraper::_is_image("GIF87a..."));
  EXPECT_TRUE(scraper::_is_image("GIF89a..."));
  EXPECT_FALSE(scraper::_is_image(HTML_PAGE));
  EXPECT_FALSE(scraper::_is_image(""));
  // Inputs shorter than a signature must be refused, not matched by the part they have. The hex
  // escape ends before P, so this string is three bytes long.
  EXPECT_FALSE(scraper::_is_image("\x89PN"));
  EXPECT_FALSE(scraper::_is_image("GIF88a"));
  EXPECT_FALSE(scraper::_is_image("\xFF"));
}

TEST_F(Boxart, DownloadStoresOnlyCompleteImagesAnsweredWith200) {
  // One destination for all cases: it shows both that a good download replaces a file and that a
  // bad one leaves it alone.
  const fs::path dest = world.tmp.path() / "out.png";
  struct Case {
    const char* path;
    FakeResponse response;
    bool stored;
  };
  FakeResponse truncated = FakeResponse::bytes(PNG_BYTES + std::string(4000, 'x'), "image/png");
  // The body is over 4000 bytes but the connection ends after 100. What arrives starts like a
  // proper PNG, so the early end itself has to be noticed.
  truncated.drop_after = 100;
  FakeResponse not_found = FakeResponse::bytes(PNG_BYTES, "image/png");
  // The body is a complete image; the status alone must rule it out.
  not_found.status = 404;
  FakeResponse slow = FakeResponse::bytes(PNG_BYTES, "image/png");
  slow.delay = std::chrono::milliseconds(1500);
  // The two cut images arrive in full with status 200, and it is the image that stops early.
  // Fourteen bytes still hold the whole 8-byte PNG signature, so looking at the start of the data
  // is not enough to accept a file.
  std::vector<Case> cases = {
      {"/png", FakeResponse::bytes(PNG_BYTES, "image/png"), true},
      {"/jpeg", FakeResponse::bytes(JPEG_BYTES, "image/jpeg"), true},
      {"/html", FakeResponse::text(HTML_PAGE), false},
      {"/truncated", truncated, false},
      {"/cut-png", FakeResponse::bytes(PNG_BYTES.substr(0, 14), "image/png"), false},
      {"/cut-jpeg", FakeResponse::bytes(JPEG_BYTES.substr(0, 10), "image/jpeg"), false},
      {"/missing", not_found, false},
      {"/slow", slow, false},
  };
  // 0.3 s against the slow answer's 1.5 s leaves a wide margin, so the time-out is certain without
  // making the test long.
  world.env.set("LUMETRA_NET_TIMEOUT_S", "0.3");
  for (auto& c : cases) {
    SCOPED_TRACE(c.path);
    world.fake.on("GET", c.path, c.response);
    // Written anew in each round, so that an image stored by an earlier case cannot pass for the
    // result of this one.
    lumetra::platform::atomic_write(dest, "previous");
    EXPECT_EQ(scraper::_try_download(world.fake.url() + c.path, dest), c.stored);
    EXPECT_EQ(read_file(dest), c.stored ? c.response.body : "previous");
  }
  auto sent = world.fake.requests_to("/png");
  // A good answer is taken at the first request, with no second one for the same file.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].header("User-Agent"), "Lumetra/0.1 (+https://localhost)");
}

TEST_F(Boxart, ExactCandidateUrlsInOrder) {
  const std::string raw = world.fake.url() + "/libretro-thumbnails/" + SNES_REPO + "/master/Named_Boxarts/";
  // First the rom name as it stands, then the title, then the rom name without its "(USA)" tag.
  // Spaces, commas and brackets are percent-encoded, so ", The (" becomes "%2C%20The%20%28".
  EXPECT_EQ(scraper::boxart_url("snes", "The Legend of Zelda", "Legend of Zelda, The (USA)"),
            (std::vector<std::string>{raw + "Legend%20of%20Zelda%2C%20The%20%28USA%29.png",
                                      raw + "The%20Legend%20of%20Zelda.png",
                                      raw + "Legend%20of%20Zelda%2C%20The.png"}));
  // "&" and ":" are each replaced by "_" before encoding, which gives "Mario _ Luigi_ Superstar
  // Saga". Without a rom name there is a single candidate.
  EXPECT_EQ(scraper::boxart_url("snes", "Mario & Luigi: Superstar Saga"),
            (std::vector<std::string>{raw + "Mario%20_%20Luigi_%20Superstar%20Saga.png"}));
  // An unknown system and one without a thumbnail source both give an empty list, not an error.
  EXPECT_TRUE(scraper::boxart_url("nosuch", "Game").empty());
  EXPECT_TRUE(scraper::boxart_url("other", "Game").empty());
}

TEST_F(Boxart, ExactNameFoundWithoutAskingForTheListing) {
  world.fake.on("GET", raw_path(SNES_REPO, "Super%20Mario%20World%20%28USA%29.png"),
                FakeResponse::bytes(PNG_BYTES, "image/png"));
  auto path = scraper::fetch_boxart(snes_game("Super Mario World", "Super Mario World (USA)"));
  ASSERT_TRUE(path);
  EXPECT_EQ(fs::path(*path), art_file("snes-1"));
  EXPECT_EQ(read_file(*path), PNG_BYTES);
  // The listing is the expensive step, so a hit on an exact name must come before it is asked for.
  EXPECT_TRUE(world.fake.requests_to(tree_path(SNES_REPO)).empty());
}

TEST_F(Boxart, FuzzyMatchAgainstTheListingPicksTheBestVariant) {
  // The wanted entry stands last, so taking the first match would fail. The rom name's "(U) [!]"
  // fits no file exactly; the plain USA release has to win over both the European one and the
  // beta.
  serve_listing({"Super Mario World (Europe)", "Super Mario World (USA) (Beta)", "Super Mario World (USA)"});
  world.fake.on("GET", raw_path(SNES_REPO, "Super%20Mario%20World%20%28USA%29.png"),
                FakeResponse::bytes(PNG_BYTES, "image/png"));
  auto path = scraper::fetch_boxart(snes_game("Super Mario World", "Super Mario World (U) [!]"));
  ASSERT_TRUE(path);
  EXPECT_EQ(read_file(*path), PNG_BYTES);
  auto tree = world.fake.requests_to(tree_path(SNES_REPO));
  ASSERT_EQ(tree.size(), 1u);
  // The images lie in a subfolder of the repository, and GitHub's tree API lists nested files only
  // when asked to recurse.
  EXPECT_EQ(tree[0].query, "recursive=1");
  EXPECT_EQ(tree[0].header("User-Agent"), "Lumetra/0.1 (+https://localhost)");
  // the listing is kept on disk as one line, names in tree order
  EXPECT_EQ(read_file(world.data() / "cache" / "list_snes.json"),
            "[\"Super Mario World (Europe)\", \"Super Mario World (USA) (Beta)\", \"Super Mario World (USA)\"]");
}

TEST_F(Boxart, ListingComesFromMemoryThenDiskThenNetwork) {
  serve_listing({"A (USA)", "B (USA)"});
  // The first call goes to the network and the second is served from memory: two calls, one
  // request.
  EXPECT_EQ(scraper::_listing("snes")->names(), (std::vector<std::string>{"A (USA)", "B (USA)"}));
  EXPECT_EQ(scraper::_listing("snes")->names().size(), 2u);
  EXPECT_EQ(world.fake.requests_to(tree_path(SNES_REPO)).size(), 1u);

  // a new process: memory empty, the disk copy serves
  world.tmp.write("appdata/Lumetra/cache/list_snes.json", "[\"From Disk (USA)\"]");
  // The broken file is counted below like the good one, so clearing goes by file name and does not
  // read the content.
  world.tmp.write("appdata/Lumetra/cache/list_nes.json", "{not json");
  EXPECT_EQ(scraper::clear_listing_cache(), 2u);
  // Clearing empties memory and disk together, so the file has to be written again to reach the
  // wanted state of nothing in memory and a listing on disk.
  world.tmp.write("appdata/Lumetra/cache/list_snes.json", "[\"From Disk (USA)\"]");
  EXPECT_EQ(scraper::_listing("snes")->names(), (std::vector<std::string>{"From Disk (USA)"}));
  EXPECT_EQ(world.fake.requests_to(tree_path(SNES_REPO)).size(), 1u);

  // a corrupt disk listing is fetched again
  EXPECT_EQ(scraper::clear_listing_cache(), 1u);
  // The string never closes, so parsing fails, and the request count below goes from 1 to 2.
  world.tmp.write("appdata/Lumetra/cache/list_snes.json", "[\"unterminated");
  EXPECT_EQ(scraper::_listing("snes")->names().size(), 2u);
  EXPECT_EQ(world.fake.requests_to(tree_path(SNES_REPO)).size(), 2u);
}

TEST_F(Boxart, FailedListingIsCachedAsEmpty) {
  struct Case {
    const char* name;
    FakeResponse response;
  };
  FakeResponse error = FakeResponse::json("{\"message\": \"API rate limit exceeded\"}", 403);
  // This answer holds a valid name, so an empty result can come only from the time-out.
  FakeResponse slow = FakeResponse::json(tree_answer({"A (USA)"}));
  slow.delay = std::chrono::milliseconds(1500);
  // Several of these are valid JSON of the wrong shape, which must end as an empty listing and not
  // as an exception. The last one is a proper answer without names and is stored in the same way.
  std::vector<Case> cases = {
      {"http error", error},
      {"html with 200", FakeResponse::text(HTML_PAGE)},
      {"wrong shape", FakeResponse::json("{\"tree\": {\"path\": \"Named_Boxarts/A.png\"}}")},
      {"entry without path", FakeResponse::json("{\"tree\": [{\"type\": \"blob\"}]}")},
      {"list instead of object", FakeResponse::json("[1, 2]")},
      {"time-out", slow},
      {"no names", FakeResponse::json(tree_answer({}))},
  };
  world.env.set("LUMETRA_NET_TIMEOUT_S", "0.3");
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clearing the listing and the recorded requests makes the single request counted below belong
    // to this case.
    scraper::clear_listing_cache();
    world.fake.clear_requests();
    world.fake.on("GET", tree_path(SNES_REPO), c.response);
    EXPECT_TRUE(scraper::_listing("snes")->empty());
    // A failure is stored as a valid empty array, not left out, so that a scrape of many games
    // does not repeat a failing request for each of them.
    EXPECT_EQ(read_file(world.data() / "cache" / "list_snes.json"), "[]");
    // no second request while the empty listing is cached
    EXPECT_TRUE(scraper::_listing("snes")->empty());
    EXPECT_EQ(world.fake.requests_to(tree_path(SNES_REPO)).size(), 1u);
    // and no art from it: the game keeps null box art
    EXPECT_FALSE(scraper::fetch_boxart(snes_game("Super Mario World", "")));
  }
}

TEST_F(Boxart, BadAnswersNeverBecomeArt) {
  serve_listing({"Super Mario World (USA)"});
  const std::string file = raw_path(SNES_REPO, "Super%20Mario%20World%20%28USA%29.png");
  // The listing does lead to this file, so the match succeeds and only the check of the download
  // can keep the bad data out.
  FakeResponse truncated = FakeResponse::bytes(PNG_BYTES + std::string(5000, 'x'), "image/png");
  truncated.drop_after = 64;
  for (const auto& response : {FakeResponse::text(HTML_PAGE), truncated, FakeResponse::text("", 500)}) {
    // The guesses by exact name get a web page with status 200 instead of a 404, as some servers
    // answer for missing files. They must fail too, or the page would be stored as art before the
    // listing is even asked.
    world.fake.on_prefix("GET", "/libretro-thumbnails/",
                         [](const FakeRequest&) { return FakeResponse::text(HTML_PAGE); });
    world.fake.on("GET", file, response);
    EXPECT_FALSE(scraper::fetch_boxart(snes_game("Super Mario World", "Super Mario World (U)")));
    EXPECT_FALSE(fs::exists(art_file("snes-1")));
  }
}

TEST_F(Boxart, CachedArtIsReturnedWithoutNetworkUnlessForced) {
  // "old" is no image, yet it is returned: a cached file counts by being there and is not checked
  // again.
  world.tmp.write("appdata/Lumetra/cache/boxart/snes-1.png", "old");
  const auto game = snes_game("Super Mario World", "Super Mario World (USA)");
  EXPECT_EQ(scraper::fetch_boxart(game), art_file("snes-1").string());
  EXPECT_TRUE(world.fake.requests().empty());

  // forced: a failed download keeps the old file, a good one replaces it
  EXPECT_FALSE(scraper::fetch_boxart(game, true));
  // The forced call returned nothing although this file is still there, so an empty answer to a
  // forced fetch means no new art, not no art.
  EXPECT_EQ(read_file(art_file("snes-1")), "old");
  world.fake.on("GET", raw_path(SNES_REPO, "Super%20Mario%20World%20%28USA%29.png"),
                FakeResponse::bytes(PNG_BYTES, "image/png"));
  EXPECT_TRUE(scraper::fetch_boxart(game, true));
  EXPECT_EQ(read_file(art_file("snes-1")), PNG_BYTES);
}

TEST_F(Boxart, SteamGamesUseTheCdnOnly) {
  const Json game = {{"id", "steam-620"}, {"system", "steam"}, {"title", "Portal 2"},
                     {"launcher", "steam"}, {"appid", "620"}, {"boxart", nullptr}};
  // both images fail: null, and no thumbnail source is tried
  EXPECT_FALSE(scraper::fetch_boxart(game));
  // The paths are collected in request order: the tall library image is tried before the wide
  // header.
  std::vector<std::string> paths;
  for (const auto& r : world.fake.requests()) paths.push_back(r.path);
  EXPECT_EQ(paths, (std::vector<std::string>{"/steam/apps/620/library_600x900.jpg", "/steam/apps/620/header.jpg"}));

  // Only the second image is served now. The earlier failure was not remembered, so the same game
  // is tried again and falls through to the header.
  world.fake.on("GET", "/steam/apps/620/header.jpg", FakeResponse::bytes(JPEG_BYTES, "image/jpeg"));
  EXPECT_EQ(scraper::fetch_boxart(game), art_file("steam-620").string());
  EXPECT_EQ(read_file(art_file("steam-620")), JPEG_BYTES);  // stored under .png whatever its format
}

TEST_F(Boxart, GamesWithoutASourceOrWithUnsafeIdsGetNothing) {
  EXPECT_FALSE(scraper::fetch_boxart(Json{{"id", "other-1"}, {"system", "other"}, {"title", "Tool"}}));
  EXPECT_FALSE(scraper::fetch_boxart(Json{{"id", "x-1"}, {"system", "nosuch"}, {"title", "Game"}}));
  // The id becomes a file name in the cache folder, so one with a path in it could write outside
  // that folder.
  EXPECT_FALSE(scraper::fetch_boxart(Json{{"id", "../escape"}, {"system", "snes"}, {"title", "Game"}}));
  EXPECT_FALSE(scraper::fetch_boxart(Json::array()));
  // All four were turned down before a request was made.
  EXPECT_TRUE(world.fake.requests().empty());
}

TEST_F(Boxart, ScrapeAllFetchesMissingArtAndReportsProgress) {
  // One game that can be found, one that already has art and one that no source knows: each way
  // through scrape_all once.
  world.write_index(Json::array({
      snes_game("Super Mario World", "Super Mario World (USA)", "snes-a"),
      Json{{"id", "snes-b"}, {"system", "snes"}, {"title", "Has Art"}, {"boxart", "/somewhere/b.png"}},
      snes_game("Unknown Game", "Unknown Game (USA)", "snes-c"),
  }));
  serve_listing({"Super Mario World (USA)"});
  world.fake.on("GET", raw_path(SNES_REPO, "Super%20Mario%20World%20%28USA%29.png"),
                FakeResponse::bytes(PNG_BYTES, "image/png"));
  std::vector<std::string> seen;
  // The callback runs for each game, also for those that are skipped or not found, so the progress
  // reaches the total. done counts from 1.
  auto result = scraper::scrape_all([&](std::size_t done, std::size_t total, const std::string& title) {
    seen.push_back(std::to_string(done) + "/" + std::to_string(total) + " " + title);
  });
  EXPECT_EQ(result.total, 3u);
  // Counts newly stored art only; the game that had its art already is part of total but not of
  // this.
  EXPECT_EQ(result.fetched, 1u);
  EXPECT_EQ(seen, (std::vector<std::string>{"1/3 Super Mario World", "2/3 Has Art", "3/3 Unknown Game"}));
  // Read back through the library, so this also proves that the new path was saved. The path that
  // was already there stays untouched, and a game without a match keeps null.
  EXPECT_EQ(lumetra::library::get_game("snes-a")["boxart"], art_file("snes-a").string());
  EXPECT_EQ(lumetra::library::get_game("snes-b")["boxart"], "/somewhere/b.png");
  EXPECT_TRUE(lumetra::library::get_game("snes-c")["boxart"].is_null());
}

TEST_F(Boxart, ScrapeAllWithEveryGameDoneMakesNoRequest) {
  world.write_index(Json::array({Json{{"id", "snes-b"}, {"system", "snes"}, {"title", "B"}, {"boxart", "/b.png"}}}));
  // The progress callback may be left out.
  auto result = scraper::scrape_all();
  EXPECT_EQ(result.total, 1u);
  EXPECT_EQ(result.fetched, 0u);
  EXPECT_TRUE(world.fake.requests().empty());
}

TEST_F(Boxart, ScrapeAllGivesUpOnlyWhenNoSourceAnswers) {
  // an answer of any kind (here 404 everywhere) keeps the scrape going; no answer at all ends
  // it after a few games, so an offline machine does not wait out a time-out per game
  Json games = Json::array();
  // Eight games must stay more than UNREACHABLE_GAMES, or giving up early would look the same as
  // reaching the end.
  for (int i = 0; i < 8; ++i)
    games.push_back(snes_game("Game " + std::to_string(i), "Game " + std::to_string(i) + " (USA)",
                              "snes-" + std::to_string(i)));
  world.write_index(games);
  struct Case {
    const char* name;
    bool refuse;
    std::size_t games_tried;
    bool unreachable;
  };
  for (const Case& c :
       {Case{"answers 404", false, 8, false}, Case{"refuses", true, scraper::UNREACHABLE_GAMES, true}}) {
    SCOPED_TRACE(c.name);
    // A local port without a listener refuses at once, so no time-out is waited for. The setting
    // is not put back afterwards, so the refusing case has to come last.
    if (c.refuse) world.env.set("LUMETRA_GITHUB_RAW_URL", "http://127.0.0.1:9");
    scraper::clear_listing_cache();
    std::size_t tried = 0;
    auto result =
        scraper::scrape_all([&](std::size_t done, std::size_t, const std::string&) { tried = done; });
    // tried holds the last done value reported, which is the number of games reached before the
    // scrape ended.
    EXPECT_EQ(tried, c.games_tried);
    EXPECT_EQ(result.unreachable, c.unreachable);
    EXPECT_EQ(result.fetched, 0u);
  }
}

TEST_F(Boxart, ClearListingCacheCountsRemovedFiles) {
  // A folder with nothing to remove gives 0, not an error.
  EXPECT_EQ(scraper::clear_listing_cache(), 0u);
  world.tmp.write("appdata/Lumetra/cache/list_snes.json", "[]");
  world.tmp.write("appdata/Lumetra/cache/list_nes.json", "[]");
  // Lies in the same folder but is no listing: clearing must pass over it and leave it out of the
  // count.
  world.tmp.write("appdata/Lumetra/cache/igdb_covers.json", "{}");
  EXPECT_EQ(scraper::clear_listing_cache(), 2u);
  EXPECT_TRUE(fs::exists(world.data() / "cache" / "igdb_covers.json"));
}

}  // namespace
