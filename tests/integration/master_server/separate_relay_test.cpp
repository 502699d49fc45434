// A relay process of its own behind the lobby: the lobby hands its address out in relay
// descriptors, and the relay pairs only codes the lobby confirms with the shared key.
#include <gmock/gmock.h>
#include <nlohmann/json.hpp>

#include "master_fixture.hpp"
#include "util/json_access.hpp"

namespace lumetra::testing {
namespace {

using ::testing::StartsWith;

int free_tcp_port() {
  std::string error, ip;
  int port = 0;
  const auto s = platform::tcp_listen("127.0.0.1", 0, 1, error);
  platform::local_address(s, ip, port);
  platform::close_socket(s);
  return port;
}

class SeparateRelay : public MasterFixture {
 protected:
  void tune(master::Options& o) override {
    relay_port_ = free_tcp_port();
    o.relay_key = "shared-relay-key";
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
    r.lobby_url = url();
    r.relay_key = "shared-relay-key";
    relay_ = std::make_unique<master::Server>(r);
    std::string error;
    ASSERT_TRUE(relay_->start(error)) << error;
    relay_->run_in_background();
  }
  void TearDown() override {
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
  const auto hosted = post("/api/netplay/host", R"({"code": "FA2FA2", "game": "g"})", token);
  ASSERT_EQ(hosted.status, 200);
  const Json relay = json_of(hosted)["relay"];
  EXPECT_EQ(relay["host"], "127.0.0.1");
  EXPECT_EQ(relay["port"], relay_port_);
  EXPECT_EQ(relay["udp"]["port"], relay_port_);

  const auto h = connect_relay("LUMNP1 HOST FA2FA2");
  EXPECT_EQ(read_line(h), "WAIT");
  const auto j = connect_relay("LUMNP1 JOIN FA2FA2");
  EXPECT_EQ(read_line(j), "PAIR");
  EXPECT_EQ(read_line(h), "PAIR");
  send_text(h, "hello");
  EXPECT_EQ(read_line(j, 1000), "hello");
  platform::close_socket(h);
  platform::close_socket(j);

  const auto stranger = connect_relay("LUMNP1 HOST 0BAD00");
  EXPECT_THAT(read_line(stranger), StartsWith("ERR"));
  platform::close_socket(stranger);
  // the relay serves no API, and the lobby's code lookup wants the key
  EXPECT_EQ(HttpClient(relay_port_).get("/api/health").status, 404);
  EXPECT_EQ(get("/api/relay/code/FA2FA2").status, 403);
  EXPECT_EQ(client().get("/api/relay/code/FA2FA2", {{"X-Relay-Key", "wrong-relay-key!"}}).status, 403);
  const auto found = client().get("/api/relay/code/FA2FA2", {{"X-Relay-Key", "shared-relay-key"}});
  EXPECT_EQ(json_of(found)["host_uid"], user_id(token));
  EXPECT_EQ(client().get("/api/relay/code/0BAD00", {{"X-Relay-Key", "shared-relay-key"}}).status, 404);
}

}  // namespace
}  // namespace lumetra::testing
