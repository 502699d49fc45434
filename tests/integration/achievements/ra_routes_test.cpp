// The RetroAchievements routes and the state's profile, against a fake site.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include <nlohmann/json.hpp>

#include "lumetra/achievements/achievements.hpp"
#include "lumetra/config/config.hpp"
#include "lumetra/ingame/ingame.hpp"
#include "support/emulator_env.hpp"
#include "support/ra_fake.hpp"
#include "support/scoped_env.hpp"
#include "support/server_fixture.hpp"
#include "util/json_text.hpp"

namespace lumetra::testing {
namespace {

using Clock = std::chrono::steady_clock;

// Runs the routes in the test's own process against a fake site, which is why a test can set the
// running game directly and the next request sees it. The library title "Super Mario Bros 3" lacks
// the full stop of the site's "Super Mario Bros. 3", so a match also shows that titles are not
// compared letter for letter.
class RaRoutes : public ServerFixture {
 protected:
  FakeRetroAchievements ra;

  void SetUp() override {
    ServerFixture::SetUp();
    // Remembered site answers and the running game live outside the fixture. They are cleared here
    // and again in TearDown, or the lists one test fetched could serve the next and spoil its
    // request counts.
    achievements::_forget_memory();
    ingame::set_ingame_game_id("");
    write_data("library.json",
               util::dumps_file(Json{{"systems", Json::array()},
                                     {"games", Json::array({Json{{"id", "nes-1"}, {"system", "nes"},
                                                                 {"title", "Super Mario Bros 3"}},
                                                            Json{{"id", "snes-1"}, {"system", "snes"},
                                                                 {"title", "Super Metroid"}}})}}));
  }
  // The reset happens before the base class tears down, in the reverse order of SetUp.
  void TearDown() override {
    ingame::set_ingame_game_id("");
    achievements::_forget_memory();
    ServerFixture::TearDown();
  }
  void sign_in() {
    config::update(Json{{"retroachievements", {{"enabled", true}, {"username", "ann"}, {"api_key", "KEY"}}}});
  }
  // A wrong status is recorded with the target and the test goes on; a body that does not parse
  // comes back as a null value.
  Json get(const std::string& target) {
    const auto reply = client().get(target);
    EXPECT_EQ(reply.status, 200) << target;
    auto parsed = util::parse(reply.body);
    return parsed ? *parsed : Json();
  }
};

TEST_F(RaRoutes, NotConnectedAnswersSendNothing) {
  EXPECT_EQ(get("/api/ra/overview"), Json({{"status", {{"connected", false}}}, {"games", Json::array()}}));
  EXPECT_EQ(get("/api/ra/game?id=1446"), Json({{"achievements", Json::array()}}));
  EXPECT_EQ(get("/api/ra/diagnose")["message"], "No RetroAchievements username / Web API key set.");
  EXPECT_EQ(get("/api/state")["retroachievements"], Json({{"connected", false}}));
  // With a game running, the missing account is the one reason left for the overlay's error.
  ingame::set_ingame_game_id("nes-1");
  EXPECT_EQ(get("/api/overlay_achievements")["error"], "Connect RetroAchievements in Settings.");
  EXPECT_TRUE(ra.site().requests().empty());
}

TEST_F(RaRoutes, ConnectedAccount) {
  sign_in();
  const Json overview = get("/api/ra/overview");
  EXPECT_EQ(overview["status"]["user"], "ann");
  ASSERT_EQ(overview["games"].size(), 2u);
  // The library lists the NES game first, so the overview's order is not the library's.
  EXPECT_EQ(overview["games"][0]["title"], "Super Metroid");
  EXPECT_EQ(overview["games"][0]["earned"], 40);
  // This ties the site's game back to the library entry it was matched with.
  EXPECT_EQ(overview["games"][1]["game_ids"], Json({"nes-1"}));

  const Json game = get("/api/ra/game?id=1446");
  // The id is text here, as in the query, while the overlay below gives the number 1446.
  EXPECT_EQ(game["id"], "1446");
  EXPECT_EQ(game["achievements"].size(), 4u);
  // A missing id and an unknown one both answer 200 with an empty list, not an error status.
  EXPECT_EQ(get("/api/ra/game"), Json({{"achievements", Json::array()}}));
  EXPECT_EQ(get("/api/ra/game?id=424242"), Json({{"achievements", Json::array()}}));

  EXPECT_EQ(get("/api/overlay_achievements"),
            Json({{"achievements", Json::array()}, {"error", "No game running."}}));
  // An id that is not in the library counts as no running game.
  ingame::set_ingame_game_id("gone-1");
  EXPECT_EQ(get("/api/overlay_achievements")["error"], "No game running.");
  ingame::set_ingame_game_id("nes-1");
  const Json overlay = get("/api/overlay_achievements");
  EXPECT_EQ(overlay["configured"], true);
  EXPECT_EQ(overlay["id"], 1446);
  EXPECT_EQ(overlay["achievements"][0]["unlocked"], true);

  const Json diagnosis = get("/api/ra/diagnose");
  // Compared as text, so spacing counts as well. The console counts cover the library (one game
  // each), and the list sizes cover what the site sent: 3 entries for console 7 and 2 for console
  // 3.
  EXPECT_EQ(util::dumps_api(diagnosis),
            R"({"connected": true, "library_games": 2, "consoles_in_library": {"7": 1, "3": 1}, )"
            R"("ra_list_sizes": {"7": 3, "3": 2}, "matched": 2, "sample": ["Super Metroid", "Super Mario Bros. 3"]})");
  // the game lists came once, for all of the above
  EXPECT_EQ(ra.requests_to("API_GetGameList.php").size(), 2u);
}

TEST_F(RaRoutes, StateShowsTheProfileOnceTheSiteAnswered) {
  sign_in();
  // The first answer does not wait for the site: it reports "checking" while the profile is
  // fetched in the background.
  EXPECT_EQ(get("/api/state")["retroachievements"], Json({{"connected", false}, {"checking", true}}));
  Json shown;
  // Each poll overwrites shown, so after success it holds the first connected answer, which is
  // then compared in full.
  EXPECT_TRUE(eventually([&] {
    shown = get("/api/state")["retroachievements"];
    return shown.value("connected", false);
  }));
  EXPECT_EQ(shown, Json({{"connected", true}, {"user", "ann"}, {"points", 1234}, {"rank", 5678},
                         {"avatar", ra.url() + "/UserPic/ann.png"}}));
  // later answers are built from the known profile: no further requests
  const auto asked = ra.requests_to("API_GetUserProfile.php").size();
  for (int i = 0; i < 5; ++i) get("/api/state");
  EXPECT_EQ(ra.requests_to("API_GetUserProfile.php").size(), asked);
}

TEST_F(RaRoutes, ASlowSiteNeverHoldsTheStateUp) {
  // The cap of 1 s against a reply delayed by 3 s makes the two cases easy to tell apart: about 1
  // s means the time-out ended the wait, 3 s means the site did.
  ScopedEnv cap("LUMETRA_NET_TIMEOUT_S", "1");
  sign_in();
  auto slow = FakeResponse::json(util::dumps_api(FakeRetroAchievements::default_profile()));
  slow.delay = std::chrono::milliseconds(3000);
  ra.profile(slow);
  for (int i = 0; i < 3; ++i) {
    const auto start = Clock::now();
    // The default is true, so an answer without the field fails too.
    EXPECT_FALSE(get("/api/state")["retroachievements"].value("connected", true));
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(500));
  }
  // the routes that must ask wait out the time-out, not the site
  const auto start = Clock::now();
  EXPECT_EQ(get("/api/ra/overview")["status"],
            Json({{"connected", false}, {"error", "auth failed or offline"}}));
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(2900));
  // The background check runs into the same time-out, and its error then appears in the state.
  EXPECT_TRUE(eventually([&] {
    return get("/api/state")["retroachievements"].value("error", "") == "auth failed or offline";
  }));
}

// Lists refused to one account are not held back from the next: a user who corrects the key
// sees the library's achievements at once, not a minute later.
TEST_F(RaRoutes, NewCredentialsAskAgainForListsThatFailed) {
  // Same user name as in sign_in, so the later change of the key alone must count as a new
  // account.
  config::update(Json{{"retroachievements", {{"enabled", true}, {"username", "ann"}, {"api_key", "TYPO"}}}});
  const auto refused = FakeResponse::text(R"({"message":"Unauthenticated."})", 401);
  ra.game_list(3, refused);
  ra.game_list(7, refused);
  EXPECT_EQ(get("/api/ra/overview")["games"], Json::array());
  const auto asked = ra.requests_to("API_GetGameList.php").size();
  // One request per console in the library, 3 and 7.
  EXPECT_EQ(asked, 2u);
  // the same account waits before it asks again
  EXPECT_EQ(get("/api/ra/overview")["games"], Json::array());
  EXPECT_EQ(ra.requests_to("API_GetGameList.php").size(), asked);

  // The good lists are put back before the new key is stored, so the next overview can succeed at
  // its first attempt.
  for (int console : {3, 7})
    ra.game_list(console, FakeResponse::json(util::dumps_api(FakeRetroAchievements::default_list(console))));
  sign_in();
  const Json overview = get("/api/ra/overview");
  ASSERT_EQ(overview["games"].size(), 2u) << overview.dump();
  EXPECT_EQ(overview["games"][0]["title"], "Super Metroid");
  // Both lists are asked for again, which takes the count from 2 to 4.
  EXPECT_EQ(ra.requests_to("API_GetGameList.php").size(), asked + 2);
}

TEST_F(RaRoutes, BadRepliesGiveThePartsAnswers) {
  sign_in();
  ra.game_list(7, FakeResponse::text("<!doctype html><title>502</title>", 502));
  Json huge = Json::array();
  // The ids run from 10000 to 49999, so none collides with the real entry, id 3, which is added
  // last and is found only if the whole list is searched.
  for (int i = 0; i < 40000; ++i)
    huge.push_back(Json{{"ID", 10000 + i}, {"Title", "Generic Game " + std::to_string(i)},
                        {"ImageIcon", "/Images/x.png"}, {"NumAchievements", i % 50}});
  // The count is text on purpose; the overview must still give the number 40.
  huge.push_back(Json{{"ID", 3}, {"Title", "Super Metroid"}, {"NumAchievements", "40"}});
  ra.game_list(3, FakeResponse::json(util::dumps_api(huge)));
  // Results is an object where a list is expected, so no progress can be read and earned falls
  // back to 0.
  ra.completion(FakeResponse::json(R"({"Results":{"not":"a list"}})"));
  const auto start = Clock::now();
  const Json overview = get("/api/ra/overview");
  // A generous bound that still catches title matching whose cost explodes with 40,000 entries.
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(20));
  ASSERT_EQ(overview["games"].size(), 1u);  // the NES list failed; the huge SNES one matched
  EXPECT_EQ(overview["games"][0]["id"], 3);
  EXPECT_EQ(overview["games"][0]["total"], 40);
  EXPECT_EQ(overview["games"][0]["earned"], 0);
  // Each field has a wrong type: a number as title, text as achievements, null as count. The
  // overlay must turn them into an empty list and 0.
  ra.game("3", FakeResponse::json(R"({"Title": 5, "Achievements": "none", "NumAchievements": null})"));
  ingame::set_ingame_game_id("snes-1");
  const Json overlay = get("/api/overlay_achievements");
  EXPECT_EQ(overlay["achievements"], Json::array());
  EXPECT_EQ(overlay["total"], 0);
}

}  // namespace
}  // namespace lumetra::testing
