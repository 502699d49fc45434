// The relays over real sockets: the TCP handshake ("LUMNP1 HOST/JOIN", "WAIT", "PAIR") and the
// UDP registrations ("LUMNPU HOST/JOIN", "LUMRDY"), pairing only with live lobby codes, and
// the limits per address and per account.
#include <gmock/gmock.h>

#include <thread>

#include "master_fixture.hpp"

namespace lumetra::testing {
namespace {

using ::testing::StartsWith;
using std::chrono::milliseconds;

class TcpRelay : public MasterFixture {
 protected:
  void tune(master::Options& o) override {
    o.limits.handshake_s = 1;
    o.limits.relay_attempts = 4;
    o.limits.relays_per_account = 1;
    o.limits.relay_idle_s = 2;
  }
  void SetUp() override {
    MasterFixture::SetUp();
    token_ = sign_up("hoster");
    host(token_, "ABC123");
  }
  std::string token_;
};

TEST_F(TcpRelay, PairsHostAndJoinerAndSplicesBothWays) {
  const auto h = relay_connect("LUMNP1 HOST ABC123");
  EXPECT_EQ(read_line(h), "WAIT");
  const auto j = relay_connect("LUMNP1 JOIN ABC123");
  EXPECT_EQ(read_line(j), "PAIR");
  EXPECT_EQ(read_line(h), "PAIR");
  send_text(h, "from host");
  send_text(j, std::string("from joiner\0\xff", 13));
  char buf[64];
  ASSERT_EQ(platform::wait_readable(j, milliseconds(2000)), platform::Wait::ready);
  EXPECT_EQ(std::string(buf, platform::receive_some(j, buf, sizeof buf)), "from host");
  ASSERT_EQ(platform::wait_readable(h, milliseconds(2000)), platform::Wait::ready);
  EXPECT_EQ(std::string(buf, platform::receive_some(h, buf, sizeof buf)),
            std::string("from joiner\0\xff", 13));
  // the joiner leaves; the host sees the end and can register again
  platform::close_socket(j);
  EXPECT_EQ(read_until_closed(h), "");
  platform::close_socket(h);
  const auto again = relay_connect("LUMNP1 HOST ABC123");
  EXPECT_EQ(read_line(again), "WAIT");
  platform::close_socket(again);
}

TEST_F(TcpRelay, RefusesCodesThatNoLiveSessionAnnounced) {
  const auto h = relay_connect("LUMNP1 HOST 999999");
  EXPECT_THAT(read_line(h), StartsWith("ERR"));
  EXPECT_EQ(read_until_closed(h), "");
  platform::close_socket(h);
  const auto j = relay_connect("LUMNP1 JOIN ABC123");  // announced, but no host waits
  EXPECT_THAT(read_line(j), StartsWith("ERR"));
  platform::close_socket(j);
  // after the host stops, its code pairs no more and a waiting host is let go
  const auto waiting = relay_connect("LUMNP1 HOST ABC123");
  EXPECT_EQ(read_line(waiting), "WAIT");
  ASSERT_EQ(post("/api/netplay/stop", "{}", token_).status, 200);
  EXPECT_EQ(read_until_closed(waiting, 4000), "");
  platform::close_socket(waiting);
  const auto late = relay_connect("LUMNP1 JOIN ABC123");
  EXPECT_THAT(read_line(late), StartsWith("ERR"));
  platform::close_socket(late);
}

TEST_F(TcpRelay, BadHandshakesAreCutShort) {
  for (const std::string& line : {std::string("LUMNP1 HOST abc123"), std::string("LUMNP1 PLAY ABC123"),
                                 std::string("LUMNP1 HOST ABC123 extra")}) {
    const auto s = relay_connect(line);
    EXPECT_THAT(read_line(s), StartsWith("ERR")) << line;
    platform::close_socket(s);
  }
}

TEST_F(TcpRelay, LongOrEndlessHandshakeLinesAreCapped) {
  const auto long_line = relay_connect("");
  send_text(long_line, "LUMNP1 JOIN " + std::string(200, 'A'));  // no LF
  EXPECT_THAT(read_line(long_line), StartsWith("ERR"));
  platform::close_socket(long_line);
  const auto endless = relay_connect("");
  send_text(endless, "LUMNP1 JO");  // and then nothing
  const auto started = std::chrono::steady_clock::now();
  EXPECT_THAT(read_until_closed(endless, 5000), StartsWith("ERR"));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(2500));
  platform::close_socket(endless);
}

TEST_F(TcpRelay, FailedAttemptsAreLimitedPerAddress) {
  for (int i = 0; i < 4; ++i) {
    const auto s = relay_connect("LUMNP1 JOIN 00000" + std::to_string(i));
    EXPECT_THAT(read_line(s), StartsWith("ERR"));
    platform::close_socket(s);
  }
  // now even the right code is refused from this address for a while
  const auto h = relay_connect("LUMNP1 HOST ABC123");
  EXPECT_EQ(read_line(h), "ERR too many attempts; try again later");
  platform::close_socket(h);
}

TEST_F(TcpRelay, ASecondHostWithTheSameCodeReplacesTheFirst) {
  const auto first = relay_connect("LUMNP1 HOST ABC123");
  EXPECT_EQ(read_line(first), "WAIT");
  const auto second = relay_connect("LUMNP1 HOST ABC123");
  EXPECT_EQ(read_line(second), "WAIT");
  EXPECT_EQ(read_until_closed(first, 3000), "");  // let go
  const auto j = relay_connect("LUMNP1 JOIN ABC123");
  EXPECT_EQ(read_line(j), "PAIR");
  EXPECT_EQ(read_line(second), "PAIR");
  for (auto s : {first, second, j}) platform::close_socket(s);
}

TEST_F(TcpRelay, OneAccountsRelayedSessionsAreLimitedAndIdleOnesEnd) {
  const auto h = relay_connect("LUMNP1 HOST ABC123");
  EXPECT_EQ(read_line(h), "WAIT");
  const auto j = relay_connect("LUMNP1 JOIN ABC123");
  EXPECT_EQ(read_line(j), "PAIR");
  EXPECT_EQ(read_line(h), "PAIR");
  // the limit of one relayed game: a further registration is refused while it runs
  const auto more = relay_connect("LUMNP1 HOST ABC123");
  EXPECT_THAT(read_line(more), StartsWith("ERR too many relayed sessions"));
  platform::close_socket(more);
  // nobody sends: the idle limit (2 s) ends the game's connection
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(read_until_closed(j, 5000), "");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(4000));
  platform::close_socket(h);
  platform::close_socket(j);
  std::this_thread::sleep_for(milliseconds(300));
  const auto next = relay_connect("LUMNP1 HOST ABC123");
  EXPECT_EQ(read_line(next), "WAIT");
  platform::close_socket(next);
}

TEST_F(TcpRelay, HttpStillWorksBesideTheRelay) {
  EXPECT_EQ(get("/api/health").status, 200);
}

// ---- UDP

class UdpRelay : public MasterFixture {
 protected:
  void tune(master::Options& o) override { o.limits.relay_attempts = 3; }
  void SetUp() override {
    MasterFixture::SetUp();
    host(sign_up("udphost"), "D0D0D0");
    ASSERT_TRUE(platform::datagram_peer("127.0.0.1", udp_port(), relay_));
  }
  platform::SocketHandle open() {
    std::string error;
    const auto s = platform::udp_bind("127.0.0.1", 0, error);
    EXPECT_NE(s, platform::kNoSocket) << error;
    sockets_.push_back(s);
    return s;
  }
  void send(platform::SocketHandle s, const std::string& payload) {
    platform::udp_send(s, payload.data(), payload.size(), relay_);
  }
  // The next datagram within timeout, or "" (none).
  std::string receive(platform::SocketHandle s, int timeout_ms = 1000) {
    if (platform::wait_readable(s, milliseconds(timeout_ms)) != platform::Wait::ready) return "";
    char buf[5000];
    platform::DatagramPeer from;
    const long n = platform::udp_receive(s, buf, sizeof buf, from);
    return n < 0 ? "" : std::string(buf, static_cast<std::size_t>(n));
  }
  void TearDown() override {
    for (auto s : sockets_) platform::close_socket(s);
    MasterFixture::TearDown();
  }
  platform::DatagramPeer relay_;
  std::vector<platform::SocketHandle> sockets_;
};

TEST_F(UdpRelay, RegistrationsPairAndDatagramsPassBothWays) {
  const auto h = open();
  const auto j = open();
  send(h, "LUMNPU HOST D0D0D0");
  EXPECT_EQ(receive(h, 300), "");  // alone: no ready yet
  send(h, "before the joiner");    // nobody to pass it to: dropped
  send(j, "LUMNPU JOIN D0D0D0");
  EXPECT_EQ(receive(j), "LUMRDY");
  EXPECT_EQ(receive(h), "LUMRDY");
  send(h, "host datagram");
  EXPECT_EQ(receive(j), "host datagram");
  send(j, "LUMRDY and more");  // only the exact word is the relay's own
  EXPECT_EQ(receive(h), "LUMRDY and more");
  send(j, std::string("\0\1binary", 8));
  EXPECT_EQ(receive(h), std::string("\0\1binary", 8));
  // registering again keeps the place and is answered
  send(h, "LUMNPU HOST D0D0D0");
  EXPECT_EQ(receive(h), "LUMRDY");
}

TEST_F(UdpRelay, StrangersAndUnknownCodesGetNothing) {
  const auto h = open();
  const auto j = open();
  const auto stranger = open();
  send(h, "LUMNPU HOST D0D0D0");
  send(j, "LUMNPU JOIN D0D0D0");
  EXPECT_EQ(receive(j), "LUMRDY");
  EXPECT_EQ(receive(h), "LUMRDY");
  send(stranger, "let me in");
  EXPECT_EQ(receive(h, 300), "");
  // a second joiner cannot take the place of a live one
  send(stranger, "LUMNPU JOIN D0D0D0");
  EXPECT_EQ(receive(stranger, 300), "");
  send(h, "for the joiner only");
  EXPECT_EQ(receive(j), "for the joiner only");
  EXPECT_EQ(receive(stranger, 300), "");
  // codes nobody announced never pair
  const auto a = open();
  const auto b = open();
  send(a, "LUMNPU HOST 111111");
  send(b, "LUMNPU JOIN 111111");
  EXPECT_EQ(receive(a, 300), "");
  EXPECT_EQ(receive(b, 300), "");
}

TEST_F(UdpRelay, FailedRegistrationsAreLimitedPerAddress) {
  const auto s = open();
  for (const char* code : {"111111", "222222", "333333"}) send(s, std::string("LUMNPU JOIN ") + code);
  std::this_thread::sleep_for(milliseconds(200));
  const auto h = open();
  send(h, "LUMNPU HOST D0D0D0");  // the same address (127.0.0.1) is now refused
  send(s, "LUMNPU JOIN D0D0D0");
  EXPECT_EQ(receive(s, 400), "");
  EXPECT_EQ(receive(h, 100), "");
}

}  // namespace
}  // namespace lumetra::testing
