// Two lumetra-master processes on one PostgreSQL database, as behind a load balancer: whatever
// one of them is told, the other knows: accounts and tokens, friends, the hosted sessions and
// their relay tickets, heartbeats and expiry, and the announcement limit.
#include <gmock/gmock.h>
#include <nlohmann/json.hpp>

#include <thread>

#include "master_fixture.hpp"
#include "platform/process.hpp"
#include "postgres_server.hpp"
#include "util/json_access.hpp"

namespace lumetra::testing {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using ::testing::StartsWith;

std::string master_binary() {
  const char* path = std::getenv("LUMETRA_MASTER_BINARY");
  return path ? path : "";
}

const std::string kRelayKey = "shared-relay-key-0123456789";

HeaderList bearer(const std::string& token) { return {{"Authorization", "Bearer " + token}}; }

class TwoLobbies : public ::testing::Test {
 protected:
  void SetUp() override {
    if (master_binary().empty()) GTEST_SKIP() << "LUMETRA_MASTER_BINARY not set";
    if (const std::string why = postgres_missing(); !why.empty()) GTEST_SKIP() << why;
    uri_ = fresh_postgres_database();
    ASSERT_FALSE(uri_.empty());
    for (int i = 0; i < 2; ++i) start(i, uri_);
  }

  void TearDown() override {
    for (auto& p : servers_) {
      if (!p) continue;
      p->terminate();
      if (!p->wait_for(milliseconds(10000))) p->kill();
      p->wait();
    }
  }

  void start(int i, const std::string& uri) {
    // both on one data folder: the archives are shared as the database is
    launch(i,
           {"--data", (temp_.path() / "data").string(), "--database", uri, "--open-signup", "--relay-key",
            kRelayKey, "--limit", "pbkdf2_iterations=1000", "--limit", "hashes_per_address=1000", "--limit",
            "signups_per_hour=1000", "--limit", "session_expiry_s=3", "--limit", "announces_per_account=3"},
           200);
  }

  // A process with its own ports and log; ready when /api/health answers with status.
  void launch(int i, const std::vector<std::string>& args, int status) {
    ports_[i] = free_port();
    const fs::path log = temp_.path() / ("master" + std::to_string(i) + ".log");
    std::vector<std::string> argv{"/bin/sh",
                                  "-c",
                                  "exec \"$0\" \"$@\" 2>>\"" + log.string() + "\"",
                                  master_binary(),
                                  "--bind",
                                  "127.0.0.1",
                                  "--http-port",
                                  std::to_string(ports_[i]),
                                  "--udp-port",
                                  "0",
                                  "--quiet"};
    argv.insert(argv.end(), args.begin(), args.end());
    const auto spawned = platform::spawn(argv);
    ASSERT_TRUE(spawned.process) << spawned.error;
    servers_[i] = spawned.process;
    for (int n = 0; n < 300 && HttpClient(ports_[i]).get("/api/health").status != status; ++n) {
      if (!servers_[i]->running()) break;
      std::this_thread::sleep_for(milliseconds(50));
    }
    ASSERT_EQ(HttpClient(ports_[i]).get("/api/health").status, status) << read_file(log);
  }

  HttpReply post(int i, const std::string& path, const std::string& body, const std::string& token = "") {
    return HttpClient(ports_[i]).send("POST", path, body, token.empty() ? HeaderList{} : bearer(token));
  }
  HttpReply get(int i, const std::string& path, const std::string& token) {
    return HttpClient(ports_[i]).get(path, bearer(token));
  }
  std::string sign_up(int i, const std::string& name) {
    const auto reply =
        post(i, "/api/account/signup", R"({"username": ")" + name + R"(", "password": "password1"})");
    EXPECT_EQ(reply.status, 200) << reply.body;
    return util::text_member(json_of(reply), "token");
  }
  platform::SocketHandle relay(int i, const std::string& line) {
    std::string error;
    const auto sock = platform::tcp_connect("127.0.0.1", ports_[i], milliseconds(3000), error);
    EXPECT_NE(sock, platform::kNoSocket) << error;
    MasterFixture::send_text(sock, line + "\n");
    return sock;
  }

  TempDir temp_;
  std::string uri_;
  int ports_[3] = {0, 0, 0};
  platform::ProcessPtr servers_[3];
};

TEST_F(TwoLobbies, ASessionAnnouncedThroughOneIsJoinedThroughTheOther) {
  const std::string h = sign_up(0, "hoster");
  const std::string m = sign_up(1, "mate");
  // a token from one process is good with the other
  const Json me = json_of(get(1, "/api/account/me", h));
  ASSERT_EQ(me["user"]["username"], "hoster");
  const std::int64_t host_uid = me["user"]["id"].get<std::int64_t>();
  ASSERT_EQ(post(0, "/api/friends/add", R"({"username": "mate"})", h).status, 200);
  ASSERT_EQ(post(1, "/api/friends/add", R"({"username": "hoster"})", m).status, 200);

  const auto hosted =
      post(0, "/api/netplay/host", R"({"game": "Shared Game", "system": "snes", "core": "snes9x"})", h);
  ASSERT_EQ(hosted.status, 200) << hosted.body;
  const std::string code = util::text_member(json_of(hosted), "code");
  const std::string host_ticket = util::text_member(json_of(hosted), "ticket");

  const Json listed = json_of(get(1, "/api/netplay/sessions", m));
  ASSERT_EQ(listed["sessions"].size(), 1u) << listed.dump();
  EXPECT_EQ(listed["sessions"][0]["host_uid"], host_uid);
  EXPECT_EQ(listed["sessions"][0]["game"], "Shared Game");
  const Json session = json_of(get(1, "/api/netplay/session/" + std::to_string(host_uid), m));
  EXPECT_EQ(session["code"], code);
  const std::string join_ticket = util::text_member(session, "ticket");
  ASSERT_EQ(join_ticket.size(), 32u) << session.dump();
  // the same ticket whichever process is asked again
  EXPECT_EQ(json_of(get(0, "/api/netplay/session/" + std::to_string(host_uid), m))["ticket"], join_ticket);

  // the relay of either process, and a relay-only process asking the second, pairs the host's
  // ticket from one with the joiner's from the other
  launch(2,
         {"--data", (temp_.path() / "relay").string(), "--lobby",
          "http://127.0.0.1:" + std::to_string(ports_[1]), "--relay-key", kRelayKey},
         404);
  for (const int at : {0, 1, 2}) {
    const auto host = relay(at, "LUMNP1 HOST " + code + " " + host_ticket);
    EXPECT_EQ(MasterFixture::read_line(host), "WAIT") << "relay " << at;
    const auto joiner = relay(at, "LUMNP1 JOIN " + code + " " + join_ticket);
    EXPECT_EQ(MasterFixture::read_line(joiner), "PAIR") << "relay " << at;
    EXPECT_EQ(MasterFixture::read_line(host), "PAIR") << "relay " << at;
    MasterFixture::send_text(joiner, "hello\n");
    EXPECT_EQ(MasterFixture::read_line(host), "hello");
    platform::close_socket(host);
    platform::close_socket(joiner);
  }
  // a ticket for another code is refused by all
  for (const int at : {0, 1, 2}) {
    const auto stranger = relay(at, "LUMNP1 JOIN " + code + " " + host_ticket);
    EXPECT_THAT(MasterFixture::read_line(stranger), StartsWith("ERR")) << "relay " << at;
    platform::close_socket(stranger);
  }
  // a stop through one ends it for both
  ASSERT_EQ(post(1, "/api/netplay/stop", "{}", h).status, 200);
  EXPECT_EQ(json_of(get(0, "/api/netplay/sessions", m))["sessions"].size(), 0u);

  // the operator's command sees the same accounts, and a ban holds on both processes
  const fs::path out = temp_.path() / "admin.out";
  for (const std::string command : {"accounts", "ban"}) {
    std::vector<std::string> argv{"/bin/sh",
                                  "-c",
                                  "exec \"$0\" \"$@\" >>\"" + out.string() + "\" 2>&1",
                                  master_binary(),
                                  "admin",
                                  "--data",
                                  (temp_.path() / "data").string(),
                                  "--database",
                                  uri_,
                                  command};
    if (command == "ban") argv.push_back("mate");
    const auto admin = platform::spawn(argv);
    ASSERT_TRUE(admin.process) << admin.error;
    ASSERT_EQ(admin.process->wait(), 0) << read_file(out);
  }
  EXPECT_THAT(read_file(out), ::testing::AllOf(::testing::HasSubstr("hoster"), ::testing::HasSubstr("mate")));
  for (const int at : {0, 1}) EXPECT_EQ(get(at, "/api/account/me", m).status, 401) << at;
}

TEST_F(TwoLobbies, ExpiryAndTheAnnouncementLimitHoldAcrossBoth) {
  const std::string h = sign_up(0, "beater");
  const std::string uid =
      std::to_string(json_of(get(0, "/api/account/me", h))["user"]["id"].get<std::int64_t>());
  ASSERT_EQ(post(0, "/api/netplay/host", "{}", h).status, 200);
  // heartbeats through the other process keep it: 4 s of beats outlive the 3 s expiry (a beat
  // a second leaves a slow request two seconds to spare)
  for (int i = 0; i < 4; ++i) {
    std::this_thread::sleep_for(milliseconds(1000));
    ASSERT_EQ(post(1, "/api/netplay/heartbeat", "{}", h).status, 200);
  }
  EXPECT_TRUE(json_of(get(0, "/api/netplay/session/" + uid, h)).contains("code"));
  std::this_thread::sleep_for(milliseconds(3300));
  for (const int at : {0, 1}) {
    EXPECT_EQ(json_of(get(at, "/api/netplay/session/" + uid, h))["error"], "session not found") << at;
    EXPECT_EQ(post(at, "/api/netplay/heartbeat", "{}", h).status, 404) << at;
  }
  // three announcements per account, wherever they are made
  EXPECT_EQ(post(1, "/api/netplay/host", "{}", h).status, 200);
  EXPECT_EQ(post(0, "/api/netplay/host", "{}", h).status, 200);
  for (const int at : {1, 0}) {
    const auto refused = post(at, "/api/netplay/host", "{}", h);
    EXPECT_EQ(refused.status, 429) << at;
    EXPECT_THAT(util::text_member(json_of(refused), "error"), ::testing::HasSubstr("too many"));
  }
}

}  // namespace
}  // namespace lumetra::testing
