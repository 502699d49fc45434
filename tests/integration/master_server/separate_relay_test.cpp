// A relay process of its own behind the lobby: the lobby hands its address out in relay
// descriptors, and the relay pairs only codes the lobby confirms with the shared key.
#include <gmock/gmock.h>
#include <nlohmann/json.hpp>

#include "master_fixture.hpp"
#include "util/json_access.hpp"

namespace lumetra::testing {
namespace {

using ::testing::StartsWith;

// Binding port 0 lets the system pick a free port, which local_address reads back. The listener is
// closed at once, as the relay itself has to bind that number later.
int free_tcp_port() {
  std::string error, ip;
  int port = 0;
  const auto s = platform::tcp_listen("127.0.0.1", 0, 1, error);
  platform::local_address(s, ip, port);
  platform::close_socket(s);
  return port;
}

// Two servers run in one process: the fixture's own is the lobby, relay_ the relay. They share the
// key and the port picked in tune(), so tune() has to run before the relay's options are filled
// in.
class SeparateRelay : public MasterFixture {
 protected:
  void tune(master::Options& o) override {
    relay_port_ = free_tcp_port();
    o.relay_key = "shared-relay-key";
    // The port stands twice; the test finds it both as the descriptor's port and as its udp port.
    o.relays = {"127.0.0.1:" + std::to_string(relay_port_) + ":" + std::to_string(relay_port_)};
  }
  void SetUp() override {
    MasterFixture::SetUp();
    master::Options r;
    r.data_dir = temp_path() / "relay";
    r.bind = "127.0.0.1";
    r.http_port = relay_port_;
    r.udp_port = relay_port_;
    r.quiet = true;
    // The relay asks this address about codes, so the lobby is set up first.
    r.lobby_url = url();
    r.relay_key = "shared-relay-key";
    relay_ = std::make_unique<master::Server>(r);
    std::string error;
    ASSERT_TRUE(relay_->start(error)) << error;
    relay_->run_in_background();
  }
  void TearDown() override {
    // gtest calls TearDown even after a fatal failure in SetUp, when relay_ may still be null. The
    // relay stops before the lobby it asks.
    if (relay_) relay_->stop();
    MasterFixture::TearDown();
  }
  platform::SocketHandle connect_relay(const std::string& line) {
    std::string error;
    const auto s = platform::tcp_connect("127.0.0.1", relay_port_, std::chrono::milliseconds(2000), error);
    send_text(s, line + "\n");
    return s;
  }
  int relay_port_ = 0;
  std::unique_ptr<master::Server> relay_;
};

TEST_F(SeparateRelay, TheLobbyNamesTheRelayAndTheRelayAsksTheLobby) {
  const std::string token = sign_up("farhost");
  const std::string mate = sign_up("farmate");
  befriend(token, "farhost", mate, "farmate");
  const auto hosted = post("/api/netplay/host", R"({"game": "g"})", token);
  ASSERT_EQ(hosted.status, 200);
  const Json relay = json_of(hosted)["relay"];
  EXPECT_EQ(relay["host"], "127.0.0.1");
  EXPECT_EQ(relay["port"], relay_port_);
  EXPECT_EQ(relay["udp"]["port"], relay_port_);
  const std::string code = util::text_member(json_of(hosted), "code");
  const std::string host_ticket = util::text_member(json_of(hosted), "ticket");
  const std::string ticket = join_ticket(token, mate);

  const auto h = connect_relay("LUMNP1 HOST " + code + " " + host_ticket);
  EXPECT_EQ(read_line(h), "WAIT");
  const auto j = connect_relay("LUMNP1 JOIN " + code + " " + ticket);
  EXPECT_EQ(read_line(j), "PAIR");
  EXPECT_EQ(read_line(h), "PAIR");
  send_text(h, "hello");
  EXPECT_EQ(read_line(j, 1000), "hello");
  platform::close_socket(h);
  platform::close_socket(j);

  // Each line has one thing wrong: an unknown code with a live ticket, then the live code with the
  // other role's ticket, both ways round.
  for (const std::string& line : {"LUMNP1 HOST 0BAD00 " + host_ticket, "LUMNP1 HOST " + code + " " + ticket,
                                  "LUMNP1 JOIN " + code + " " + host_ticket}) {
    const auto stranger = connect_relay(line);
    EXPECT_THAT(read_line(stranger), StartsWith("ERR")) << line;
    platform::close_socket(stranger);
  }
  // the relay serves no API, and the lobby's code lookup wants the key
  EXPECT_EQ(HttpClient(relay_port_).get("/api/health").status, 404);
  const std::string path = "/api/relay/code/" + code;
  EXPECT_EQ(get(path).status, 403);
  // This key has 16 characters like the real one, so length alone cannot tell them apart.
  EXPECT_EQ(client().get(path, {{"X-Relay-Key", "wrong-relay-key!"}}).status, 403);
  const auto found = client().get(path, {{"X-Relay-Key", "shared-relay-key"}});
  EXPECT_EQ(json_of(found)["host_uid"], user_id(token));
  EXPECT_EQ(client().get("/api/relay/code/0BAD00", {{"X-Relay-Key", "shared-relay-key"}}).status, 404);
  // with a ticket: whose it is, or 404
  const Json joiner =
      json_of(client().get(path, {{"X-Relay-Key", "shared-relay-key"}, {"X-Relay-Ticket", ticket}}));
  // host_uid names the session's host whichever ticket is sent, while user_id and role describe
  // the ticket's holder.
  EXPECT_EQ(joiner["host_uid"], user_id(token));
  EXPECT_EQ(joiner["user_id"], user_id(mate));
  EXPECT_EQ(joiner["role"], "join");
  EXPECT_EQ(json_of(client().get(path, {{"X-Relay-Key", "shared-relay-key"}, {"X-Relay-Ticket", host_ticket}}))["role"],
            "host");
  // A well-formed ticket that the lobby did not give out yields 404, although the code is live and
  // the key right.
  EXPECT_EQ(client()
                .get(path, {{"X-Relay-Key", "shared-relay-key"},
                            {"X-Relay-Ticket", "0123456789abcdef0123456789abcdef"}})
                .status,
            404);
}

}  // namespace
}  // namespace lumetra::testing
