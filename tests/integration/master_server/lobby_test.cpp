// Hosting, heartbeats, expiry, session lookup by the host's user id, friends and presence.
#include <gmock/gmock.h>
#include <nlohmann/json.hpp>

#include <thread>

#include "master_fixture.hpp"
#include "util/json_access.hpp"

namespace lumetra::testing {
namespace {

using ::testing::HasSubstr;

class Lobby : public MasterFixture {
 protected:
  void tune(master::Options& o) override { o.limits.session_expiry_s = 2; }
};

TEST_F(Lobby, HostAnswersWithTheRelayDescriptor) {
  const std::string token = sign_up("host1");
  const auto reply = post("/api/netplay/host",
                          R"({"code": "A1B2C3", "game": "Super Mario World", "system": "snes", "core": "snes9x"})",
                          token);
  ASSERT_EQ(reply.status, 200) << reply.body;
  const Json relay = json_of(reply)["relay"];
  EXPECT_EQ(relay["host"], "127.0.0.1");  // the host the client reached us by
  EXPECT_EQ(relay["port"], port());       // the TCP relay shares the HTTP port
  EXPECT_EQ(relay["udp"]["host"], "127.0.0.1");
  EXPECT_EQ(relay["udp"]["port"], udp_port());
}

TEST_F(Lobby, HostRefusesBadAnnouncements) {
  const std::string token = sign_up("host2");
  for (const char* body : {R"({"code": "a1b2c3", "game": "x"})", R"({"code": "A1B2C"})",
                           R"({"code": "A1B2C3D"})", R"({"code": "../../"})", R"({})", "{oops"}) {
    EXPECT_EQ(post("/api/netplay/host", body, token).status, 400) << body;
  }
  EXPECT_EQ(post("/api/netplay/host", R"({"code": "ABCDEF"})").status, 401);
}

TEST_F(Lobby, ACodeBelongsToOneAccountAtATime) {
  const std::string a = sign_up("first");
  const std::string b = sign_up("second");
  host(a, "00AA11");
  const auto clash = post("/api/netplay/host", R"({"code": "00AA11", "game": "g"})", b);
  EXPECT_EQ(clash.status, 409);
  EXPECT_THAT(util::text_member(json_of(clash), "error"), HasSubstr("in use"));
  // the owner may announce again, with this or a new code; the old code is then free
  host(a, "00AA22");
  host(b, "00AA11");
}

TEST_F(Lobby, SessionLookupShowsAFriendsSessionOnly) {
  const std::string h = sign_up("hoster");
  const std::string f = sign_up("friendly");
  const std::string s = sign_up("stranger");
  host(h, "C0FFEE");
  const std::string path = "/api/netplay/session/" + std::to_string(user_id(h));

  // the host has not listed anybody yet: nobody else sees the session or its code
  for (const auto& token : {f, s}) {
    const auto reply = get(path, token);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(util::text_member(json_of(reply), "error"), "session not found");
    EXPECT_THAT(reply.body, ::testing::Not(HasSubstr("C0FFEE")));
  }
  befriend(h, "hoster", f, "friendly");
  const Json session = json_of(get(path, f));
  EXPECT_FALSE(session.contains("error"));
  EXPECT_EQ(session["code"], "C0FFEE");
  EXPECT_EQ(session["game"], "Super Mario World");
  EXPECT_EQ(session["system"], "snes");
  EXPECT_EQ(session["core"], "snes9x");
  EXPECT_EQ(session["relay"]["port"], port());
  EXPECT_EQ(json_of(get(path, s))["error"], "session not found");
  EXPECT_EQ(json_of(get(path, h))["code"], "C0FFEE");  // the host sees their own

  // the list of joinable sessions, without codes
  const Json list = json_of(get("/api/netplay/sessions", f))["sessions"];
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["host"], "hoster");
  EXPECT_FALSE(list[0].contains("code"));
  EXPECT_TRUE(json_of(get("/api/netplay/sessions", s))["sessions"].empty());

  EXPECT_EQ(get("/api/netplay/session/abc", f).status, 400);
  EXPECT_EQ(json_of(get("/api/netplay/session/999999", f))["error"], "session not found");
  EXPECT_EQ(get(path).status, 401);
}

TEST_F(Lobby, StopEndsTheSession) {
  const std::string h = sign_up("stopper");
  host(h, "ABCDEF");
  EXPECT_EQ(post("/api/netplay/stop", "{}", h).status, 200);
  EXPECT_EQ(json_of(get("/api/netplay/session/" + std::to_string(user_id(h)), h))["error"],
            "session not found");
  EXPECT_EQ(post("/api/netplay/heartbeat", "{}", h).status, 404);
  EXPECT_EQ(post("/api/netplay/stop", "{}", h).status, 200);  // twice is fine
}

TEST_F(Lobby, SessionsWithoutHeartbeatExpire) {
  const std::string h = sign_up("beater");
  const std::string path = "/api/netplay/session/" + std::to_string(user_id(h));
  host(h, "123456");
  // heartbeats keep it: 3 s with a beat every second outlives the 2 s expiry
  for (int i = 0; i < 3; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    ASSERT_EQ(post("/api/netplay/heartbeat", "{}", h).status, 200);
  }
  EXPECT_EQ(json_of(get(path, h))["code"], "123456");
  std::this_thread::sleep_for(std::chrono::milliseconds(2300));
  EXPECT_EQ(json_of(get(path, h))["error"], "session not found");
  EXPECT_EQ(post("/api/netplay/heartbeat", "{}", h).status, 404);
  // an expired code is free for others
  host(sign_up("other"), "123456");
}

TEST_F(Lobby, FriendsListPresenceAndHostedSession) {
  const std::string a = sign_up("anna");
  const std::string b = sign_up("ben");
  EXPECT_EQ(post("/api/friends/add", R"({"username": "nobody"})", a).status, 404);
  EXPECT_EQ(post("/api/friends/add", R"({"username": "anna"})", a).status, 400);
  EXPECT_EQ(post("/api/friends/add", R"({})", a).status, 400);
  EXPECT_EQ(get("/api/friends").status, 401);

  ASSERT_EQ(post("/api/friends/add", R"({"username": "ben"})", a).status, 200);
  ASSERT_EQ(post("/api/friends/add", R"({"username": "ben"})", a).status, 200);  // once only
  Json friends = json_of(get("/api/friends", a))["friends"];
  ASSERT_EQ(friends.size(), 1u);
  EXPECT_EQ(friends[0]["username"], "ben");
  EXPECT_FALSE(friends[0]["online"].get<bool>());
  EXPECT_TRUE(friends[0]["session"].is_null());

  // ben plays and hosts; anna sees the session once ben lists her too
  ASSERT_EQ(post("/api/presence", R"({"playing": "Metroid"})", b).status, 200);
  host(b, "BEEF00");
  friends = json_of(get("/api/friends", a))["friends"];
  EXPECT_EQ(friends[0]["playing"], "Metroid");
  EXPECT_TRUE(friends[0]["online"].get<bool>());
  EXPECT_TRUE(friends[0]["session"].is_null());
  ASSERT_EQ(post("/api/friends/add", R"({"username": "anna"})", b).status, 200);
  friends = json_of(get("/api/friends", a))["friends"];
  EXPECT_EQ(friends[0]["session"]["game"], "Super Mario World");

  ASSERT_EQ(post("/api/friends/remove", R"({"username": "ben"})", a).status, 200);
  EXPECT_TRUE(json_of(get("/api/friends", a))["friends"].empty());
}

}  // namespace
}  // namespace lumetra::testing
