/*
 * Checks how a RetroAchievements token is fetched by a login request and what the sync does with
 * it. The fixture points the site address at a local fake through an environment variable, so a
 * test chooses the answer and can count the requests. Two tests call connect_token directly; the
 * other two go through sync_retroachievements, which takes the account from the configuration and
 * puts a token it receives into both the configuration and RetroArch's cfg file.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include <nlohmann/json.hpp>

#include "lumetra/achievements/connect_token.hpp"
#include "lumetra/config/config.hpp"
#include "lumetra/emulators/emulators.hpp"
#include "support/emulator_env.hpp"
#include "support/fake_service.hpp"

namespace lumetra::emulators {
namespace {

using testing::EmulatorEnv;
using testing::FakeResponse;
using testing::FakeService;

class RetroAchievementsLogin : public ::testing::Test {
 protected:
  EmulatorEnv env;
  FakeService site;
  // Must run before the first login call; the fake's address is known only once the fixture has
  // built it.
  void SetUp() override { ::setenv("LUMETRA_RA_SITE_URL", site.url().c_str(), 1); }
  void TearDown() override { ::unsetenv("LUMETRA_RA_SITE_URL"); }
};

TEST_F(RetroAchievementsLogin, AsksTheSiteWithTheEncodedAccount) {
  site.on("GET", "/dorequest.php", FakeResponse::json(R"({"Success":true,"Token":"T0K"})"));
  EXPECT_EQ(achievements::connect_token("ann b", "p&w/d~"), "T0K");
  const auto req = site.requests().at(0);
  // The space becomes %20 and the & becomes %26, as a bare & would end the p field early; / and ~
  // go through unescaped.
  EXPECT_EQ(req.query, "r=login2&u=ann%20b&p=p%26w/d~");
  EXPECT_EQ(req.header("User-Agent"), "Lumetra/0.1");
}

TEST_F(RetroAchievementsLogin, RefusalsAndBadAnswersGiveNoToken) {
  EXPECT_FALSE(achievements::connect_token("", "pw"));
  EXPECT_FALSE(achievements::connect_token("ann", ""));
  // An empty name or password is turned down before a request goes out.
  EXPECT_TRUE(site.requests().empty());
  for (const char* body : {R"({"Success":false,"Error":"bad password"})", R"({"Success":true,"Token":""})",
                           "not json", "[1]"}) {
    site.on("GET", "/dorequest.php", FakeResponse::json(body));
    EXPECT_FALSE(achievements::connect_token("ann", "pw")) << body;
  }
  // The body is a good answer, so the 500 status alone has to refuse it.
  site.on("GET", "/dorequest.php", FakeResponse::json(R"({"Success":true,"Token":"x"})", 500));
  EXPECT_FALSE(achievements::connect_token("ann", "pw"));
}

TEST_F(RetroAchievementsLogin, SyncFetchesAndKeepsAMissingToken) {
  site.on("GET", "/dorequest.php", FakeResponse::json(R"({"Success":true,"Token":"fresh"})"));
  const auto ra = env.fake_emulator(env.root() / "RetroArch" / "retroarch");
  env.configure(Json{{"emulator_paths", {{"retroarch", ra.string()}}},
                     {"retroachievements",
                      {{"enabled", true}, {"username", "ann"}, {"password", "pw"}, {"api_key", "k"}}}});
  EXPECT_EQ(sync_retroachievements(), (Json{{"ok", true}, {"token", true}}));
  const Json stored = config::load()["retroachievements"];
  EXPECT_EQ(stored["token"], "fresh");
  EXPECT_EQ(stored["api_key"], "k");
  const auto cfg = testing::read_file(env.retroarch_cfg());
  EXPECT_NE(cfg.find("cheevos_token = \"fresh\""), std::string::npos);
  EXPECT_EQ(cfg.find("\"pw\""), std::string::npos);

  // the stored token is used from now on
  sync_retroachievements();
  // The count covers both syncs: one request from the first, none from the second.
  EXPECT_EQ(site.requests().size(), 1u);
}

TEST_F(RetroAchievementsLogin, SyncWithoutAnAnswerWritesNoToken) {
  const auto ra = env.fake_emulator(env.root() / "RetroArch" / "retroarch");
  env.configure(Json{{"emulator_paths", {{"retroarch", ra.string()}}},
                     {"retroachievements", {{"enabled", true}, {"username", "ann"}, {"password", "pw"}}}});
  EXPECT_EQ(sync_retroachievements(), (Json{{"ok", true}, {"token", false}}));
  EXPECT_EQ(config::load()["retroachievements"]["token"], "");
}

}  // namespace
}  // namespace lumetra::emulators
