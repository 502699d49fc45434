/*
 * Runs the RetroAchievements code against a fake site on loopback and checks both the JSON it
 * returns and the requests the site received. The account and the library are files in a temporary
 * data folder, and a test swaps single replies of the fake to bring on a failure or an odd shape.
 * The code under test remembers answers between calls, so the fixture clears that memory around
 * each test. A test that calls _forget_memory itself plays a new run of the program, with only the
 * files on disk left.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <tuple>
#include <thread>

#include <nlohmann/json.hpp>

#include "lumetra/achievements/achievements.hpp"
#include "lumetra/config/config.hpp"
#include "support/data_dir.hpp"
#include "support/emulator_env.hpp"
#include "support/ra_fake.hpp"
#include "util/fs.hpp"
#include "util/json_text.hpp"

namespace lumetra::achievements {
namespace {

using testing::FakeResponse;
using testing::FakeRetroAchievements;
using testing::kRaMedia;

// Builds a library entry. Without a ROM name the key is left out altogether, so the matching code
// also meets entries that lack it.
Json game(const std::string& id, const std::string& system, const std::string& title,
          const std::string& rom_name = "") {
  Json g{{"id", id}, {"system", system}, {"title", title}};
  if (!rom_name.empty()) g["rom_name"] = rom_name;
  return g;
}

class RetroAchievements : public ::testing::Test {
 protected:
  testing::TempDataDir data;
  FakeRetroAchievements ra;

  void SetUp() override {
    _forget_memory();
    connect_account();
  }
  void TearDown() override { _forget_memory(); }

  // Saves the account through the program's own settings. The default key holds /, + and &, which
  // would break a query string if they were sent unescaped.
  void connect_account(bool enabled = true, const std::string& user = "ann",
                       const std::string& key = "k3y/+&") {
    config::update(Json{{"retroachievements", {{"enabled", enabled}, {"username", user}, {"api_key", key}}}});
  }
  // Writes library.json directly, so a test decides exactly which games the program finds, and in
  // which order.
  void library(const Json& games) const {
    std::filesystem::create_directories(data.data());
    std::ofstream(data.data() / "library.json")
        << util::dumps_file(Json{{"systems", Json::array()}, {"games", games}});
  }
};

// An account counts only when it is enabled and has both a user name and a key; each round takes
// one of the three away. Every entry point must then give its empty answer without asking the
// site.
TEST_F(RetroAchievements, NothingIsSentWithoutAnEnabledAccount) {
  for (const auto& [enabled, user, key] : {std::tuple{false, "ann", "key"}, std::tuple{true, "", "key"},
                                           std::tuple{true, "ann", ""}}) {
    connect_account(enabled, user, key);
    library(Json::array({game("nes-1", "nes", "Super Mario Bros. 3")}));
    EXPECT_EQ(status(), Json({{"connected", false}}));
    EXPECT_EQ(status(config::load()), Json({{"connected", false}}));
    EXPECT_EQ(user_games(), Json::array());
    EXPECT_EQ(library_games(), Json::array());
    EXPECT_TRUE(game_achievements("1446").is_null());
    EXPECT_EQ(for_game(game("nes-1", "nes", "Super Mario Bros. 3")),
              Json({{"configured", false}, {"achievements", Json::array()},
                    {"error", "Connect RetroAchievements in Settings."}}));
    EXPECT_EQ(ra_diagnose(), Json({{"connected", false},
                                   {"message", "No RetroAchievements username / Web API key set."}}));
  }
  // status(config) may ask the site in the background, so a stray request could arrive after the
  // calls have returned. The pause gives it time to show up before the list is checked.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(ra.site().requests().empty());
}

// A call's own parameters come first, then the user as z and the key as y. The order matters here
// because the queries are compared as whole strings.
TEST_F(RetroAchievements, EveryCallCarriesItsParametersThenTheAccount) {
  status();
  user_games();
  game_achievements("1446");
  _game_list(*_creds(config::load()), 4);
  const auto requests = ra.api_requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0].path, "/API/API_GetUserProfile.php");
  // The key k3y/+& has to arrive as k3y%2F%2B%26. A bare & would end the parameter and a bare +
  // would be read as a space.
  EXPECT_EQ(requests[0].query, "u=ann&z=ann&y=k3y%2F%2B%26");
  EXPECT_EQ(requests[1].query, "u=ann&c=100&o=0&z=ann&y=k3y%2F%2B%26");
  EXPECT_EQ(requests[2].path, "/API/API_GetGameInfoAndUserProgress.php");
  EXPECT_EQ(requests[2].query, "u=ann&g=1446&z=ann&y=k3y%2F%2B%26");
  EXPECT_EQ(requests[3].path, "/API/API_GetGameList.php");
  EXPECT_EQ(requests[3].query, "i=4&f=1&z=ann&y=k3y%2F%2B%26");
  for (const auto& req : requests) EXPECT_EQ(req.header("User-Agent"), "Lumetra/0.1");

  connect_account(true, "ann lee", "k");
  // Clears the four earlier requests, so that the first one recorded is the one for the new
  // account.
  ra.site().clear_requests();
  status();
  // Form encoding: the space in the user name becomes a plus sign.
  EXPECT_EQ(ra.api_requests().at(0).query, "u=ann+lee&z=ann+lee&y=k");
}

TEST_F(RetroAchievements, ProfileStatus) {
  EXPECT_EQ(status(), Json({{"connected", true}, {"user", "ann"}, {"points", 1234}, {"rank", 5678},
                            {"avatar", ra.url() + "/UserPic/ann.png"}}));
  ra.profile(FakeResponse::json(R"({"User":"ann","TotalPoints":1,"Rank":2})"));
  // The reply has no picture path, so nothing follows the site's address.
  EXPECT_EQ(status()["avatar"], ra.url());
  // An empty object, null, a 401, an HTML page and an array all end in the same answer. status()
  // without a config asks the site anew at each call, so each swapped reply is seen at once.
  const Json failed{{"connected", false}, {"error", "auth failed or offline"}};
  for (auto reply : {FakeResponse::json("{}"), FakeResponse::json("null"),
                     FakeResponse::json(R"({"message":"Unauthenticated."})", 401),
                     FakeResponse::text("<html><body>Maintenance</body></html>"),
                     FakeResponse::json("[1,2]")}) {
    ra.profile(reply);
    EXPECT_EQ(status(), failed) << reply.body;
  }
}

// The account travels in the query string, so following a redirect would hand the key to another
// host. The second service would answer with a valid profile, yet it must receive no request, and
// the status must be not connected.
TEST_F(RetroAchievements, TheKeyIsNotCarriedOffByARedirect) {
  testing::FakeService elsewhere;
  elsewhere.on("GET", "/API/API_GetUserProfile.php", FakeResponse::json(R"({"User":"x"})"));
  FakeResponse moved = FakeResponse::text("", 302);
  moved.headers = {{"Location", elsewhere.url() + "/API/API_GetUserProfile.php?u=ann&z=ann&y=k3y"}};
  ra.profile(moved);
  EXPECT_EQ(status()["connected"], false);
  EXPECT_TRUE(elsewhere.requests().empty());
}

TEST_F(RetroAchievements, CompletionListPutsFinishedGamesFirst) {
  const Json games = user_games();
  ASSERT_EQ(games.size(), 3u);
  EXPECT_EQ(games[0]["title"], "Super Metroid");  // 40 of 40
  EXPECT_EQ(games[1]["title"], "Super Mario Bros. 3");
  EXPECT_EQ(games[2]["title"], "Tetris");
  // The whole entry is compared, so an added or renamed field fails here too.
  EXPECT_EQ(games[1], Json({{"id", 1446}, {"title", "Super Mario Bros. 3"}, {"console", "NES/Famicom"},
                            {"icon", std::string(kRaMedia) + "/Images/smb3.png"}, {"earned", 12},
                            {"total", 60}, {"hardcore", 4}}));
  // missing counts are 0, wrong shapes give nothing
  ra.completion(FakeResponse::json(R"({"Results":[{"GameID":5,"Title":"X"},"junk",7]})"));
  // Game 5 has no counts, and the string and the number after it in the list are no games; neither
  // may upset the reading of the first entry.
  EXPECT_EQ(user_games().at(0)["earned"], 0);
  EXPECT_EQ(user_games().at(0)["total"], 0);
  for (const char* body : {"[]", R"({"Results":"none"})", "not json"}) {
    ra.completion(FakeResponse::json(body));
    EXPECT_EQ(user_games(), Json::array()) << body;
  }
}

// Titles are lowered and then stripped to ASCII letters and digits, so punctuation and spaces do
// not matter. The accented letter in the fourth title drops out and is not turned into a plain e.
TEST_F(RetroAchievements, NormalisedTitles) {
  EXPECT_EQ(_ra_norm("Sonic the Hedgehog (USA)"), "sonicthehedgehogusa");
  EXPECT_EQ(_ra_norm("Super Mario Bros. 3"), "supermariobros3");
  EXPECT_EQ(_ra_norm("Super Mario Bros 3"), "supermariobros3");
  EXPECT_EQ(_ra_norm("Pok\xC3\xA9mon: Blue!"), "pokmonblue");
  EXPECT_EQ(_ra_norm("\xC4\xB0kari \xE2\x84\xAA"), "ikarik");
}

// A game is looked up by its title, then by its ROM name, and failing an exact key by likeness or
// by a shared beginning. The cases below mark where each rule begins and ends.
TEST_F(RetroAchievements, MatchingRules) {
  // IDs count up from 1 in list order, so an expected ID is the title's place in the list.
  auto index_of = [](std::initializer_list<const char*> titles) {
    Json list = Json::array();
    int id = 1;
    for (const char* t : titles) list.push_back(Json{{"ID", id++}, {"Title", t}});
    return title_index(std::make_shared<const Json>(list));
  };
  const auto nes =
      index_of({"Super Mario Bros. 3", "Mega Man 2", "Mega Man 2", "Castlevania II: Simon's Quest"});
  // Mega Man 2 is listed twice but gives one key. The second copy still uses up ID 3, which is why
  // Castlevania II is number 4.
  EXPECT_EQ(nes.keys,
            (std::vector<std::string>{"supermariobros3", "megaman2", "castlevaniaiisimonsquest"}));
  struct Case {
    const char* title;
    const char* rom;
    Json id;  // null: no match
  };
  // The ratio is twice the matching characters over both lengths. supermariobros3usa (18) against
  // supermariobros3 (15) gives 30/33, or 0.91, and the Castlevania II title gives 48/51, or 0.94.
  // Plain castlevania reaches only 22/35, or 0.63, so it is the prefix rule that finds it.
  const Case cases[] = {
      {"Super Mario Bros 3", "", 1},
      {"Unknown", "Mega Man 2", 2},                    // the ROM name when the title misses
      {"Mega Man 2", "", 2},                           // the first of two alike wins
      {"Super Mario Bros. 3 (USA)", "", 1},            // close: ratio 0.91
      {"Castlevania II - Simon's Quest (USA)", "", 4}, // close: ratio 0.94
      {"Castlevania", "", 4},                          // prefix of a key
      {"Mega Man 2 - The Power Battle Special Edition", "", 2},  // a key of 6+ is its prefix
      {"Mega", "", nullptr},                           // too short for the prefix rule
      {"Zelda", "", nullptr},
      {"", "", nullptr},
  };
  for (const auto& c : cases) {
    const Json* hit = _match_ra(game("g", "nes", c.title, c.rom), nes);
    // No match is turned into a null value, so rows with and without a match share one comparison.
    EXPECT_EQ(hit ? (*hit)["ID"] : Json(), c.id) << c.title;
  }
  // Both keys begin with castlevania and are 23 characters long, so neither the prefix nor the
  // length can decide.
  const auto gba = index_of({"Castlevania: Aria of Sorrow", "Castlevania: Dawn of Sorrow"});
  EXPECT_EQ((*_match_ra(game("g", "gba", "castlevania"), gba))["ID"], 1);  // equal lengths: list order
  const auto short_names = index_of({"Metro", "Metroid"});
  // metrx and metro share 4 of 5 characters, a ratio of 8/10. That is not close enough, whereas
  // the 0.89 of the next case is.
  EXPECT_EQ(_match_ra(game("g", "nes", "Metrx"), short_names), nullptr);  // 5 chars: no prefix rule
  // equal close ratios: the key greatest in code order
  const auto ties = index_of({"abcdefghx", "abcdefghy"});
  // Eight of nine characters agree with either key, 16/18 or 0.89 both times. The key ending in y
  // sorts after the one ending in x, so the second entry wins.
  EXPECT_EQ((*_match_ra(game("g", "nes", "abcdefghz"), ties))["ID"], 2);
}

// A list can come from memory, from a file in the cache folder or from the site. The request count
// shows which one served a call: it stays at 1 through the repeated call and the new run, and
// rises only when the file is gone too.
TEST_F(RetroAchievements, GameListsAreFetchedOnceAndKeptOnDisk) {
  const auto creds = *_creds(config::load());
  EXPECT_EQ(_game_list(creds, 7)->size(), 3u);
  EXPECT_EQ(_game_list(creds, 7)->size(), 3u);
  EXPECT_EQ(ra.requests_to("API_GetGameList.php").size(), 1u);
  const auto file = data.data() / "cache" / "ra_gl_7.json";
  ASSERT_TRUE(std::filesystem::exists(file));
  EXPECT_EQ(util::parse_file(file.string())->size(), 3u);

  _forget_memory();  // a new run reads the disk copy
  EXPECT_EQ(_game_list(creds, 7)->size(), 3u);
  EXPECT_EQ(ra.requests_to("API_GetGameList.php").size(), 1u);

  std::filesystem::remove(file);  // deleting the file fetches again
  _forget_memory();
  _game_list(creds, 7);
  EXPECT_EQ(ra.requests_to("API_GetGameList.php").size(), 2u);
  EXPECT_EQ(ra.requests_to("API_GetGameList.php").back().param("i"), "7");
}

// A refusal, a page of HTML and an object in place of a list each give an empty list and leave no
// file. A file written then would hide the real list from later runs, since the copy on disk is
// read before the site is asked.
TEST_F(RetroAchievements, AFailedGameListIsNotKept) {
  const auto creds = *_creds(config::load());
  for (auto reply : {FakeResponse::json(R"({"message":"Unauthenticated."})", 401),
                     FakeResponse::text("<html>busy</html>"), FakeResponse::json(R"({"error":1})")}) {
    // A failed fetch is remembered for a while, so the memory is cleared for each reply to be
    // asked for.
    _forget_memory();
    ra.game_list(3, reply);
    EXPECT_EQ(_game_list(creds, 3)->size(), 0u);
    EXPECT_FALSE(std::filesystem::exists(data.data() / "cache" / "ra_gl_3.json")) << reply.body;
  }
  // the site answers again: a new run (or the pause over) gets the real list
  ra.game_list(3, FakeResponse::json(util::dumps_api(FakeRetroAchievements::default_list(3))));
  _forget_memory();
  EXPECT_EQ(_game_list(creds, 3)->size(), 2u);
  EXPECT_TRUE(std::filesystem::exists(data.data() / "cache" / "ra_gl_3.json"));
}

TEST_F(RetroAchievements, LibraryOverview) {
  // Eight entries that come down to four games: the unknown title and Crash find no match, the 3ds
  // has no console number, and the two Metal Slug entries are one game to the service.
  library(Json::array({
      game("gb-1", "gb", "Tetris"),                       // console 4
      game("nes-1", "nes", "Super Mario Bros 3"),
      game("nes-2", "nes", "Mega Man 2"),                 // no progress: earned 0
      game("nes-3", "nes", "Unknown Game"),               // unmatched
      game("arc-1", "arcade", "Metal Slug"),
      game("neo-1", "neogeo", "Metal Slug"),              // same service game: listed once
      game("n3ds-1", "3ds", "Tetris"),                    // no console id
      game("psx-1", "psx", "Crash"),
  }));
  const Json games = library_games();
  std::vector<std::string> titles;
  for (const auto& g : games) titles.push_back(g["title"]);
  EXPECT_EQ(titles, (std::vector<std::string>{"Super Mario Bros. 3", "Tetris", "Mega Man 2", "Metal Slug"}));
  // The counts equal those of the completion list, but the console name and the icon do not: that
  // list has NES/Famicom and smb3.png for this same game.
  EXPECT_EQ(games[0], Json({{"id", 1446}, {"title", "Super Mario Bros. 3"}, {"console", "Nintendo Entertainment System"},
                            {"icon", std::string(kRaMedia) + "/Images/1446.png"}, {"earned", 12},
                            {"total", 60}, {"hardcore", 4}, {"game_ids", {"nes-1"}}}));
  EXPECT_EQ(games[2]["earned"], 0);
  // A merged game keeps the IDs of both library entries, so either can be traced back from it.
  EXPECT_EQ(games[3]["game_ids"], Json({"arc-1", "neo-1"}));
  std::vector<std::string> lists;
  for (const auto& req : ra.requests_to("API_GetGameList.php")) lists.push_back(req.param("i"));
  // One request per console, in the order the library first names them: gb is 4, the three nes
  // games share 7, arcade and neogeo share 27, and psx is 12. The 3ds causes none.
  EXPECT_EQ(lists, (std::vector<std::string>{"4", "7", "27", "12"}));

  // the completion list failing leaves every earned at 0
  ra.completion(FakeResponse::text("oops", 500));
  for (const auto& g : library_games()) EXPECT_EQ(g["earned"], 0);
}

TEST_F(RetroAchievements, GameAchievements) {
  const Json detail = game_achievements("1446");
  ASSERT_TRUE(detail.is_object());
  EXPECT_EQ(detail["id"], "1446");
  EXPECT_EQ(detail["title"], "Super Mario Bros. 3");
  EXPECT_EQ(detail["icon"], std::string(kRaMedia) + "/Images/1446.png");
  EXPECT_EQ(detail["console"], "NES/Famicom");
  EXPECT_EQ(detail["earned"], 2);
  // The site's own total, not the number of achievements in the reply, which is four. Only when
  // that total is 0 does the number listed take its place, as game 3 shows below.
  EXPECT_EQ(detail["total"], 60);
  std::vector<int> order;
  for (const auto& a : detail["achievements"]) order.push_back(a["id"]);
  EXPECT_EQ(order, (std::vector<int>{104, 102, 103, 101}));  // unlocked first, then by points
  // Each index from here on follows the order just checked: 0 is achievement 104, 1 is 102 and 3
  // is the locked 101.
  const Json& bowser = detail["achievements"][0];
  EXPECT_EQ(bowser["date"], "2024-02-03 11:00:00");
  EXPECT_EQ(bowser["hardcore"], true);
  EXPECT_EQ(detail["achievements"][1]["icon"], std::string(kRaMedia) + "/Badge/250001.png");
  EXPECT_EQ(detail["achievements"][1]["hardcore"], false);
  const Json& locked = detail["achievements"][3];
  // A locked achievement has the _lock variant of its badge and a null date; an unlocked one has
  // the plain badge, as 102 does above.
  EXPECT_EQ(locked, Json({{"id", 101}, {"title", "World 1"}, {"desc", "World 1 done"}, {"points", 5},
                          {"icon", std::string(kRaMedia) + "/Badge/250000_lock.png"},
                          {"unlocked", false}, {"date", nullptr}, {"hardcore", false}}));
  // NumAchievements 0: the number listed
  EXPECT_EQ(game_achievements(3)["total"], 4);
  // The ID is handed back in the type it was given: the number 3 here, the text "1446" above.
  EXPECT_EQ(game_achievements(3)["id"], 3);
  EXPECT_TRUE(game_achievements("").is_null());
  EXPECT_TRUE(game_achievements("999").is_null());  // {} from the site
  // A reply with gaps: the first achievement has points that are no number and has neither badge
  // nor date, and the second is a bare 5. The 5 is skipped, the points become 0, and the missing
  // badge name leaves only the _lock ending in the address.
  ra.game("1446", FakeResponse::json(R"({"Title":"T","Achievements":[{"ID":1,"Points":"x"},5]})"));
  const Json odd = game_achievements("1446");
  EXPECT_EQ(odd["achievements"].size(), 1u);
  EXPECT_EQ(odd["achievements"][0]["icon"], std::string(kRaMedia) + "/Badge/_lock.png");
  EXPECT_EQ(odd["achievements"][0]["points"], 0);
  EXPECT_EQ(odd["earned"], 0);
}

TEST_F(RetroAchievements, OneLibraryGame) {
  const Json nes = game("nes-1", "nes", "Super Mario Bros. 3");
  Json detail = for_game(nes);
  EXPECT_EQ(detail["configured"], true);
  // A number here, unlike the text in the test above, because the ID comes from the matched entry
  // of the game list and not from the caller.
  EXPECT_EQ(detail["id"], 1446);
  EXPECT_EQ(detail["achievements"].size(), 4u);
  // These refusals say configured: true, which sets them apart from the answer given when no
  // account is connected.
  auto refusal = [](const char* error) {
    return Json{{"configured", true}, {"achievements", Json::array()}, {"error", error}};
  };
  EXPECT_EQ(for_game(game("x", "3ds", "Tetris")), refusal("No RetroAchievements for this system."));
  EXPECT_EQ(for_game(game("x", "nes", "Zelda")), refusal("No RetroAchievements match for this game."));
  // Only the detail request fails. The game is still matched through its console's list, so the
  // message speaks of loading and not of a missing match.
  ra.game("1446", FakeResponse::text("down", 503));
  EXPECT_EQ(for_game(nes), refusal("Couldn't load achievements right now."));
}

TEST_F(RetroAchievements, Diagnosis) {
  library(Json::array({game("nes-1", "nes", "Super Mario Bros 3"), game("snes-1", "snes", "Super Metroid"),
                       game("nes-2", "nes", "Zelda"), game("x-1", "other", "Tool")}));
  // Compared as text, so the order of the keys is fixed along with the values. Of the four library
  // games, three are on a console the service knows, "other" being none, and two are matched,
  // since Zelda is not in the NES list. Super Metroid, with 40 of 40 earned, stands ahead of Super
  // Mario Bros. 3 with 12 of 60.
  EXPECT_EQ(util::dumps_api(ra_diagnose()),
            R"({"connected": true, "library_games": 4, "consoles_in_library": {"7": 2, "3": 1}, )"
            R"("ra_list_sizes": {"7": 3, "3": 2}, "matched": 2, "sample": ["Super Metroid", "Super Mario Bros. 3"]})");
  ra.profile(FakeResponse::json("{}"));
  EXPECT_EQ(ra_diagnose()["connected"], false);
}

// status(config) answers from what it knows and leaves the request to the background, announcing
// the result by a new status_version.
TEST_F(RetroAchievements, StateProfileNeverWaitsOnTheSite) {
  ra.profile(FakeResponse::json(util::dumps_api(FakeRetroAchievements::default_profile())));
  ra.site().on("GET", "/API/API_GetUserProfile.php", [](const testing::FakeRequest&) {
    auto r = FakeResponse::json(util::dumps_api(FakeRetroAchievements::default_profile()));
    r.delay = std::chrono::milliseconds(800);
    return r;
  });
  // Read before the first call, so the change cannot slip by between that call and the wait below.
  const auto before = status_version();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(status(config::load()), Json({{"connected", false}, {"checking", true}}));
  // The site takes 800 ms to answer, so a call that waited for it could not stay under 300 ms.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
  EXPECT_TRUE(testing::eventually([&] { return status_version() != before; }));
  EXPECT_EQ(status(config::load())["user"], "ann");
  // Two calls but one request: the second was served from the answer that had just arrived.
  EXPECT_EQ(ra.requests_to("API_GetUserProfile.php").size(), 1u);  // fresh for a while now
  // kept on disk: the next run shows it at once while it asks again
  _forget_memory();
  // The points are there at once although the site is still slow and the memory is empty, so they
  // can only come from the copy on disk.
  EXPECT_EQ(status(config::load())["points"], 1234);
}

}  // namespace
}  // namespace lumetra::achievements
