// Hosting, heartbeats, expiry, session lookup by the host's user id with relay tickets, limits
// on announcing, friend requests and presence.
#include <gmock/gmock.h>
#include <nlohmann/json.hpp>

#include <thread>

#include "master/lobby.hpp"
#include "master_fixture.hpp"
#include "util/json_access.hpp"

namespace lumetra::testing {
namespace {

using ::testing::HasSubstr;

class Lobby : public MasterFixture {
 protected:
  void tune(master::Options& o) override { o.limits.session_expiry_s = 2; }
};

TEST_F(Lobby, HostAnswersWithACodeATicketAndTheRelayDescriptor) {
  const std::string token = sign_up("host1");
  const auto reply = post("/api/netplay/host",
                          R"({"code": "A1B2C3", "game": "Super Mario World", "system": "snes", "core": "snes9x"})",
                          token);
  ASSERT_EQ(reply.status, 200) << reply.body;
  const Json body = json_of(reply);
  EXPECT_TRUE(master::valid_code(util::text_member(body, "code"))) << reply.body;
  EXPECT_TRUE(master::valid_ticket(util::text_member(body, "ticket"))) << reply.body;
  const Json relay = body["relay"];
  EXPECT_EQ(relay["host"], "127.0.0.1");  // the host the client reached us by
  EXPECT_EQ(relay["port"], port());       // the TCP relay shares the HTTP port
  EXPECT_EQ(relay["udp"]["host"], "127.0.0.1");
  EXPECT_EQ(relay["udp"]["port"], udp_port());
  // every announcement draws a new code and ticket
  const Json again = json_of(post("/api/netplay/host", R"({"game": "g"})", token));
  EXPECT_NE(again["ticket"], body["ticket"]);
}

TEST_F(Lobby, HostRefusesBadAnnouncements) {
  const std::string token = sign_up("host2");
  for (const char* body : {R"({"code": "a1b2c3", "game": "x"})", R"({"code": "A1B2C"})",
                           R"({"code": "A1B2C3D"})", R"({"code": "../../"})", "{oops"}) {
    EXPECT_EQ(post("/api/netplay/host", body, token).status, 400) << body;
  }
  EXPECT_EQ(post("/api/netplay/host", R"({"game": "x"})").status, 401);
}

// Announcing used to answer 409 for a code another account held, so codes could be probed
// one after the other. The lobby now chooses every code, whatever a client asks for.
TEST_F(Lobby, AnnouncingNeverTellsWhichCodesOthersHold) {
  const std::string a = sign_up("first");
  const std::string b = sign_up("second");
  const Hosted held = host(a);
  const auto probe = post("/api/netplay/host", R"({"code": ")" + held.code + R"(", "game": "g"})", b);
  EXPECT_EQ(probe.status, 200) << probe.body;
  EXPECT_NE(util::text_member(json_of(probe), "code"), held.code);
  EXPECT_EQ(probe.body.find(held.code), std::string::npos);
  // the first account's session keeps its code
  EXPECT_EQ(json_of(get("/api/netplay/session/" + std::to_string(user_id(a)), a))["code"], held.code);
}

class LobbyLimits : public MasterFixture {
 protected:
  void tune(master::Options& o) override {
    o.limits.announces_per_account = 3;
    o.limits.announces_per_address = 5;
  }
};

TEST_F(LobbyLimits, AnnouncingIsLimitedPerAccountAndPerAddress) {
  const std::string a = sign_up("often");
  const std::string b = sign_up("sometimes");
  for (int i = 0; i < 3; ++i) EXPECT_EQ(post("/api/netplay/host", "{}", a).status, 200);
  const auto refused = post("/api/netplay/host", "{}", a);
  EXPECT_EQ(refused.status, 429);
  EXPECT_THAT(util::text_member(json_of(refused), "error"), HasSubstr("too many"));
  // another account from the same address: two more, then the address is spent
  EXPECT_EQ(post("/api/netplay/host", "{}", b).status, 200);
  EXPECT_EQ(post("/api/netplay/host", "{}", b).status, 200);
  EXPECT_EQ(post("/api/netplay/host", "{}", b).status, 429);
  // heartbeats and stops are not announcements
  EXPECT_EQ(post("/api/netplay/heartbeat", "{}", a).status, 200);
  EXPECT_EQ(post("/api/netplay/stop", "{}", a).status, 200);
}

TEST_F(Lobby, SessionLookupShowsAFriendsSessionOnly) {
  const std::string h = sign_up("hoster");
  const std::string f = sign_up("friendly");
  const std::string s = sign_up("stranger");
  const Hosted hosted = host(h);
  const std::string path = "/api/netplay/session/" + std::to_string(user_id(h));

  // the host has no friends yet: nobody else sees the session or its code
  for (const auto& token : {f, s}) {
    const auto reply = get(path, token);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(util::text_member(json_of(reply), "error"), "session not found");
    EXPECT_THAT(reply.body, ::testing::Not(HasSubstr(hosted.code)));
  }
  // a request alone (the stranger asks the host) shows nothing either
  ASSERT_EQ(post("/api/friends/add", R"({"username": "hoster"})", s).status, 200);
  EXPECT_EQ(json_of(get(path, s))["error"], "session not found");

  befriend(h, "hoster", f, "friendly");
  const Json session = json_of(get(path, f));
  EXPECT_FALSE(session.contains("error"));
  EXPECT_EQ(session["code"], hosted.code);
  EXPECT_EQ(session["game"], "Super Mario World");
  EXPECT_EQ(session["system"], "snes");
  EXPECT_EQ(session["core"], "snes9x");
  EXPECT_EQ(session["relay"]["port"], port());
  // the friend's own relay ticket: not the host's, the same on a second look
  const std::string ticket = util::text_member(session, "ticket");
  EXPECT_TRUE(master::valid_ticket(ticket));
  EXPECT_NE(ticket, hosted.ticket);
  EXPECT_EQ(json_of(get(path, f))["ticket"], ticket);
  EXPECT_EQ(json_of(get(path, s))["error"], "session not found");
  const Json own = json_of(get(path, h));  // the host sees their own, without a join ticket
  EXPECT_EQ(own["code"], hosted.code);
  EXPECT_FALSE(own.contains("ticket"));

  // the list of joinable sessions, without codes or tickets
  const Json list = json_of(get("/api/netplay/sessions", f))["sessions"];
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["host"], "hoster");
  EXPECT_FALSE(list[0].contains("code"));
  EXPECT_FALSE(list[0].contains("ticket"));
  EXPECT_TRUE(json_of(get("/api/netplay/sessions", s))["sessions"].empty());

  // ending the friendship withdraws the ticket at once
  ASSERT_EQ(post("/api/friends/remove", R"({"username": "friendly"})", h).status, 200);
  const auto refused = relay_connect("LUMNP1 JOIN " + hosted.code + " " + ticket);
  EXPECT_THAT(read_line(refused), ::testing::StartsWith("ERR"));
  platform::close_socket(refused);
  EXPECT_EQ(json_of(get(path, f))["error"], "session not found");

  EXPECT_EQ(get("/api/netplay/session/abc", f).status, 400);
  EXPECT_EQ(json_of(get("/api/netplay/session/999999", f))["error"], "session not found");
  EXPECT_EQ(get(path).status, 401);
}

TEST_F(Lobby, StopEndsTheSession) {
  const std::string h = sign_up("stopper");
  host(h);
  EXPECT_EQ(post("/api/netplay/stop", "{}", h).status, 200);
  EXPECT_EQ(json_of(get("/api/netplay/session/" + std::to_string(user_id(h)), h))["error"],
            "session not found");
  EXPECT_EQ(post("/api/netplay/heartbeat", "{}", h).status, 404);
  EXPECT_EQ(post("/api/netplay/stop", "{}", h).status, 200);  // twice is fine
}

TEST_F(Lobby, SessionsWithoutHeartbeatExpire) {
  const std::string h = sign_up("beater");
  const std::string path = "/api/netplay/session/" + std::to_string(user_id(h));
  const Hosted hosted = host(h);
  // heartbeats keep it: 3 s with a beat every second outlives the 2 s expiry
  for (int i = 0; i < 3; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    ASSERT_EQ(post("/api/netplay/heartbeat", "{}", h).status, 200);
  }
  EXPECT_EQ(json_of(get(path, h))["code"], hosted.code);
  std::this_thread::sleep_for(std::chrono::milliseconds(2300));
  EXPECT_EQ(json_of(get(path, h))["error"], "session not found");
  EXPECT_EQ(post("/api/netplay/heartbeat", "{}", h).status, 404);
  // the ticket died with its session
  const auto late = relay_connect("LUMNP1 HOST " + hosted.code + " " + hosted.ticket);
  EXPECT_THAT(read_line(late), ::testing::StartsWith("ERR"));
  platform::close_socket(late);
}

// A name on one list is a request: what the other plays, whether they are online and what
// they host shows only once they accept. Either side can end it or block the other.
TEST_F(Lobby, FriendRequestsNeedAcceptanceAndCanBeBlocked) {
  const std::string a = sign_up("anna");
  const std::string b = sign_up("ben");
  EXPECT_EQ(post("/api/friends/add", R"({"username": "nobody"})", a).status, 404);
  EXPECT_EQ(post("/api/friends/add", R"({"username": "anna"})", a).status, 400);
  EXPECT_EQ(post("/api/friends/add", R"({})", a).status, 400);
  EXPECT_EQ(get("/api/friends").status, 401);
  EXPECT_EQ(post("/api/friends/accept", R"({"username": "ben"})", a).status, 404);  // nobody asked

  ASSERT_EQ(post("/api/friends/add", R"({"username": "ben"})", a).status, 200);
  ASSERT_EQ(post("/api/friends/add", R"({"username": "ben"})", a).status, 200);  // once only
  Json mine = json_of(get("/api/friends", a));
  ASSERT_EQ(mine["friends"].size(), 1u);
  EXPECT_EQ(mine["friends"][0]["username"], "ben");
  EXPECT_EQ(mine["friends"][0]["status"], "pending");
  Json his = json_of(get("/api/friends", b));
  EXPECT_TRUE(his["friends"].empty());
  ASSERT_EQ(his["requests"].size(), 1u);
  EXPECT_EQ(his["requests"][0]["username"], "anna");

  // ben plays and hosts: anna, who only asked, sees none of it
  ASSERT_EQ(post("/api/presence", R"({"playing": "Metroid"})", b).status, 200);
  host(b);
  Json f = json_of(get("/api/friends", a))["friends"][0];
  EXPECT_EQ(f["playing"], "");
  EXPECT_FALSE(f["online"].get<bool>());
  EXPECT_TRUE(f["session"].is_null());
  EXPECT_TRUE(json_of(get("/api/netplay/sessions", a))["sessions"].empty());

  // ben accepts: both are friends, and anna sees what ben plays and hosts
  ASSERT_EQ(post("/api/friends/accept", R"({"username": "anna"})", b).status, 200);
  f = json_of(get("/api/friends", a))["friends"][0];
  EXPECT_EQ(f["status"], "friends");
  EXPECT_EQ(f["playing"], "Metroid");
  EXPECT_TRUE(f["online"].get<bool>());
  EXPECT_EQ(f["session"]["game"], "Super Mario World");
  EXPECT_EQ(json_of(get("/api/netplay/sessions", a))["sessions"].size(), 1u);
  EXPECT_TRUE(json_of(get("/api/friends", b))["requests"].empty());

  // ben blocks anna: the friendship is gone both ways, and her new requests go nowhere
  ASSERT_EQ(post("/api/friends/block", R"({"username": "anna"})", b).status, 200);
  EXPECT_TRUE(json_of(get("/api/friends", a))["friends"].empty());
  ASSERT_EQ(post("/api/friends/add", R"({"username": "ben"})", a).status, 200);
  his = json_of(get("/api/friends", b));
  EXPECT_TRUE(his["requests"].empty());
  ASSERT_EQ(his["blocked"].size(), 1u);
  EXPECT_EQ(his["blocked"][0]["username"], "anna");
  EXPECT_EQ(json_of(get("/api/netplay/session/" + std::to_string(user_id(b)), a))["error"],
            "session not found");
  ASSERT_EQ(post("/api/friends/unblock", R"({"username": "anna"})", b).status, 200);
  EXPECT_EQ(post("/api/friends/unblock", R"({"username": "anna"})", b).status, 404);

  // removing ends a friendship for both
  befriend(a, "anna", b, "ben");
  ASSERT_EQ(post("/api/friends/remove", R"({"username": "ben"})", a).status, 200);
  EXPECT_TRUE(json_of(get("/api/friends", a))["friends"].empty());
  EXPECT_TRUE(json_of(get("/api/friends", b))["friends"].empty());
  EXPECT_TRUE(json_of(get("/api/friends", b))["requests"].empty());
}

}  // namespace
}  // namespace lumetra::testing

namespace lumetra::testing {
namespace {

// A field of the wrong type or with a NUL in it is a fault of the client, never an empty
// text: the request is refused and nothing it carried is kept.
TEST_F(Lobby, LobbyAndFriendBodiesRefuseLooseInput) {
  const std::string a = sign_up("lena");
  const std::string b = sign_up("lars");
  befriend(a, "lena", b, "lars");
  ASSERT_EQ(post("/api/presence", R"({"playing": "Zelda"})", b).status, 200);
  const struct {
    const char* path;
    std::string body;
  } cases[] = {
      {"/api/presence", R"({"playing": 7})"},
      {"/api/presence", R"({"playing": ["Metroid"]})"},
      {"/api/presence", R"({"playing": "Met\u0000roid"})"},
      {"/api/presence", R"({"playing": {}})"},
      {"/api/netplay/host", R"({"game": 12, "system": "snes", "core": "snes9x"})"},
      {"/api/netplay/host", R"({"game": "g", "system": ["snes"], "core": "snes9x"})"},
      {"/api/netplay/host", R"({"game": "g", "system": "snes", "core": "snes\u00009x"})"},
      {"/api/netplay/host", R"({"game": "g\u0000", "system": "snes", "core": "snes9x"})"},
      {"/api/netplay/host", R"({"game": "g", "code": 123456})"},
      {"/api/netplay/host", R"({"game": true})"},
      {"/api/friends/add", R"({"username": ["lena"]})"},
      {"/api/friends/add", R"({"username": "lena\u0000x"})"},
      {"/api/friends/remove", R"({"username": 1})"},
      {"/api/friends/block", R"({"username": "lena\u0000"})"},
  };
  for (const auto& c : cases) {
    const auto reply = post(c.path, c.body, b);
    EXPECT_EQ(reply.status, 400) << c.path << " " << c.body << ": " << reply.body;
  }
  // none of it changed what lena sees of lars
  const Json f = json_of(get("/api/friends", a))["friends"][0];
  EXPECT_EQ(f["playing"], "Zelda");
  EXPECT_TRUE(f["session"].is_null());
  EXPECT_EQ(f["status"], "friends");
}

}  // namespace
}  // namespace lumetra::testing
