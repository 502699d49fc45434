// The relays over real sockets: the TCP handshake ("LUMNP1 HOST/JOIN <code> <ticket>",
// "WAIT", "PAIR") and the UDP registrations ("LUMNPU HOST/JOIN <code> <ticket>", "LUMRDY"),
// pairing only the tickets the lobby gave for a live code, the limits per address and per
// account, and what strangers and older clients get.
#include <gmock/gmock.h>

#include <thread>

#include "master_fixture.hpp"

namespace lumetra::testing {
namespace {

using ::testing::StartsWith;
using std::chrono::milliseconds;

// A well-formed ticket that the lobby never gave.
const std::string kMadeUp = "0123456789abcdef0123456789abcdef";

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
    friend_ = sign_up("buddy");
    befriend(token_, "hoster", friend_, "buddy");
    hosted_ = host(token_);
    join_ticket_ = join_ticket(token_, friend_);
    ASSERT_FALSE(join_ticket_.empty());
  }
  std::string host_line() const { return "LUMNP1 HOST " + hosted_.code + " " + hosted_.ticket; }
  std::string join_line() const { return "LUMNP1 JOIN " + hosted_.code + " " + join_ticket_; }
  std::string token_, friend_, join_ticket_;
  Hosted hosted_;
};

TEST_F(TcpRelay, PairsHostAndJoinerAndSplicesBothWays) {
  const auto h = relay_connect(host_line());
  EXPECT_EQ(read_line(h), "WAIT");
  const auto j = relay_connect(join_line());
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
  const auto again = relay_connect(host_line());
  EXPECT_EQ(read_line(again), "WAIT");
  platform::close_socket(again);
}

TEST_F(TcpRelay, RefusesCodesThatNoLiveSessionAnnounced) {
  const auto h = relay_connect("LUMNP1 HOST 999999 " + kMadeUp);
  EXPECT_THAT(read_line(h), StartsWith("ERR"));
  EXPECT_EQ(read_until_closed(h), "");
  platform::close_socket(h);
  const auto j = relay_connect(join_line());  // announced, but no host waits
  EXPECT_THAT(read_line(j), StartsWith("ERR"));
  platform::close_socket(j);
  // after the host stops, its code pairs no more and a waiting host is let go
  const auto waiting = relay_connect(host_line());
  EXPECT_EQ(read_line(waiting), "WAIT");
  ASSERT_EQ(post("/api/netplay/stop", "{}", token_).status, 200);
  EXPECT_EQ(read_until_closed(waiting, 4000), "");
  platform::close_socket(waiting);
  for (const auto& line : {host_line(), join_line()}) {
    const auto late = relay_connect(line);
    EXPECT_THAT(read_line(late), StartsWith("ERR")) << line;
    platform::close_socket(late);
  }
}

TEST_F(TcpRelay, BadHandshakesAreCutShort) {
  const std::string code = hosted_.code;
  for (const std::string& line :
       {"LUMNP1 HOST abc123 " + hosted_.ticket, "LUMNP1 PLAY " + code + " " + hosted_.ticket,
        "LUMNP1 HOST " + code + " extra", "LUMNP1 HOST " + code + "  " + hosted_.ticket,
        "LUMNP1 HOST " + code + " " + hosted_.ticket + "0"}) {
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

TEST_F(TcpRelay, FailedAttemptsAreLimitedPerAddressButNeverLockOutATicket) {
  for (int i = 0; i < 4; ++i) {
    const auto s = relay_connect("LUMNP1 JOIN 00000" + std::to_string(i) + " " + kMadeUp);
    EXPECT_THAT(read_line(s), StartsWith("ERR"));
    platform::close_socket(s);
  }
  // guesses from this address are refused for a while ...
  const auto guess = relay_connect("LUMNP1 JOIN " + hosted_.code + " " + kMadeUp);
  EXPECT_EQ(read_line(guess), "ERR too many attempts; try again later");
  platform::close_socket(guess);
  // ... but the session's own host and its friend share the address and still pair
  const auto h = relay_connect(host_line());
  EXPECT_EQ(read_line(h), "WAIT");
  const auto j = relay_connect(join_line());
  EXPECT_EQ(read_line(j), "PAIR");
  EXPECT_EQ(read_line(h), "PAIR");
  platform::close_socket(h);
  platform::close_socket(j);
}

TEST_F(TcpRelay, OlderClientsWithoutATicketAreToldSoAndNotCounted) {
  for (int i = 0; i < 6; ++i) {  // more than the 4 failures an address may have
    const auto s = relay_connect(i % 2 ? "LUMNP1 JOIN " + hosted_.code : "LUMNP1 HOST " + hosted_.code);
    EXPECT_EQ(read_line(s), "ERR this relay needs a session ticket; update Lumetra");
    platform::close_socket(s);
  }
  const auto guess = relay_connect("LUMNP1 JOIN " + hosted_.code + " " + kMadeUp);
  EXPECT_EQ(read_line(guess), "ERR unknown session code or ticket");
  platform::close_socket(guess);
}

TEST_F(TcpRelay, ASecondRegistrationOfTheHostReplacesTheFirst) {
  const auto first = relay_connect(host_line());
  EXPECT_EQ(read_line(first), "WAIT");
  const auto second = relay_connect(host_line());
  EXPECT_EQ(read_line(second), "WAIT");
  EXPECT_EQ(read_until_closed(first, 3000), "");  // let go
  const auto j = relay_connect(join_line());
  EXPECT_EQ(read_line(j), "PAIR");
  EXPECT_EQ(read_line(second), "PAIR");
  for (auto s : {first, second, j}) platform::close_socket(s);
}

// A stranger knows the code (and has a session and tickets of their own): they can neither
// take the host's place, nor join, nor use up the host's relayed sessions.
TEST_F(TcpRelay, OnlyTheTicketsOfTheSessionPair) {
  const std::string stranger = sign_up("stranger");
  const Hosted own = host(stranger);
  const std::string code = hosted_.code;
  for (const std::string& line :
       {"LUMNP1 HOST " + code, "LUMNP1 HOST " + code + " " + own.ticket,
        "LUMNP1 JOIN " + code + " " + own.ticket, "LUMNP1 JOIN " + code + " " + hosted_.ticket,
        "LUMNP1 HOST " + code + " " + join_ticket_, "LUMNP1 JOIN " + own.code + " " + join_ticket_}) {
    const auto s = relay_connect(line);
    EXPECT_THAT(read_line(s), StartsWith("ERR")) << line;
    platform::close_socket(s);
  }
  // a stranger pretending to be the host (and then joining) before the host registers
  const auto fake_host = relay_connect("LUMNP1 HOST " + code);
  EXPECT_THAT(read_line(fake_host), StartsWith("ERR"));
  const auto fake_join = relay_connect("LUMNP1 JOIN " + code);
  EXPECT_THAT(read_line(fake_join), StartsWith("ERR"));
  // the host's one relayed session is still free, and its friend pairs with the host
  const auto h = relay_connect(host_line());
  EXPECT_EQ(read_line(h), "WAIT");
  const auto j = relay_connect(join_line());
  EXPECT_EQ(read_line(j), "PAIR");
  EXPECT_EQ(read_line(h), "PAIR");
  for (auto s : {fake_host, fake_join, h, j}) platform::close_socket(s);
  // no ticket for someone who is not an accepted friend of the host
  EXPECT_EQ(join_ticket(token_, stranger), "");
}

TEST_F(TcpRelay, OneAccountsRelayedSessionsAreLimitedAndIdleOnesEnd) {
  const auto h = relay_connect(host_line());
  EXPECT_EQ(read_line(h), "WAIT");
  const auto j = relay_connect(join_line());
  EXPECT_EQ(read_line(j), "PAIR");
  EXPECT_EQ(read_line(h), "PAIR");
  // the limit of one relayed game: a further registration is refused while it runs
  const auto more = relay_connect(host_line());
  EXPECT_THAT(read_line(more), StartsWith("ERR too many relayed sessions"));
  platform::close_socket(more);
  // nobody sends: the idle limit (2 s) ends the game's connection
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(read_until_closed(j, 5000), "");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(4000));
  platform::close_socket(h);
  platform::close_socket(j);
  std::this_thread::sleep_for(milliseconds(300));
  const auto next = relay_connect(host_line());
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
    const std::string h = sign_up("udphost");
    const std::string f = sign_up("udpfriend");
    befriend(h, "udphost", f, "udpfriend");
    hosted_ = host(h);
    join_ticket_ = join_ticket(h, f);
    ASSERT_TRUE(platform::datagram_peer("127.0.0.1", udp_port(), relay_));
  }
  std::string host_reg() const { return "LUMNPU HOST " + hosted_.code + " " + hosted_.ticket; }
  std::string join_reg() const { return "LUMNPU JOIN " + hosted_.code + " " + join_ticket_; }
  platform::SocketHandle open(const std::string& address = "127.0.0.1") {
    std::string error;
    const auto s = platform::udp_bind(address, 0, error);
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
  Hosted hosted_;
  std::string join_ticket_;
  platform::DatagramPeer relay_;
  std::vector<platform::SocketHandle> sockets_;
};

TEST_F(UdpRelay, RegistrationsPairAndDatagramsPassBothWays) {
  const auto h = open();
  const auto j = open();
  send(h, host_reg());
  EXPECT_EQ(receive(h, 300), "");  // alone: no ready yet
  send(h, "before the joiner");    // nobody to pass it to: dropped
  send(j, join_reg());
  EXPECT_EQ(receive(j), "LUMRDY");
  EXPECT_EQ(receive(h), "LUMRDY");
  send(h, "host datagram");
  EXPECT_EQ(receive(j), "host datagram");
  send(j, "LUMRDY and more");  // only the exact word is the relay's own
  EXPECT_EQ(receive(h), "LUMRDY and more");
  send(j, std::string("\0\1binary", 8));
  EXPECT_EQ(receive(h), std::string("\0\1binary", 8));
  // registering again keeps the place and is answered
  send(h, host_reg());
  EXPECT_EQ(receive(h), "LUMRDY");
}

TEST_F(UdpRelay, StrangersAndUnknownCodesGetNothing) {
  const auto h = open();
  const auto j = open();
  const auto stranger = open();
  send(h, host_reg());
  send(j, join_reg());
  EXPECT_EQ(receive(j), "LUMRDY");
  EXPECT_EQ(receive(h), "LUMRDY");
  send(stranger, "let me in");
  EXPECT_EQ(receive(h, 300), "");
  // a second joiner cannot take the place of a live one, even with the friend's ticket
  send(stranger, join_reg());
  EXPECT_EQ(receive(stranger, 300), "");
  send(h, "for the joiner only");
  EXPECT_EQ(receive(j), "for the joiner only");
  EXPECT_EQ(receive(stranger, 300), "");
  // codes nobody announced never pair
  const auto a = open();
  const auto b = open();
  send(a, "LUMNPU HOST 111111 " + kMadeUp);
  send(b, "LUMNPU JOIN 111111 " + kMadeUp);
  EXPECT_EQ(receive(a, 300), "");
  EXPECT_EQ(receive(b, 300), "");
}

// A joiner's place that is still free is not anyone's for the asking: registrations without
// the friend's ticket (an older client's, a forged one, the host's own ticket on a JOIN) never
// receive the host's stream.
TEST_F(UdpRelay, AForgedJoinCannotRedirectTheHostsStream) {
  const auto h = open();
  const auto forger = open("127.0.0.2");
  send(h, host_reg());
  for (const std::string& forged :
       {"LUMNPU JOIN " + hosted_.code, "LUMNPU JOIN " + hosted_.code + " " + kMadeUp,
        "LUMNPU JOIN " + hosted_.code + " " + hosted_.ticket})
    send(forger, forged);
  EXPECT_EQ(receive(forger, 300), "");
  EXPECT_EQ(receive(h, 100), "");
  send(h, "game state");
  EXPECT_EQ(receive(forger, 300), "");
  // the friend takes the place
  const auto j = open();
  send(j, join_reg());
  EXPECT_EQ(receive(j), "LUMRDY");
  send(h, "game state");
  EXPECT_EQ(receive(j), "game state");
}

// Bad registrations with a victim's source address (anyone can forge one) do not keep the
// victim's own, ticketed registrations out.
TEST_F(UdpRelay, FailedRegistrationsNeverLockOutATicket) {
  const auto s = open();
  for (const char* code : {"111111", "222222", "333333", "444444"})
    send(s, std::string("LUMNPU JOIN ") + code + " " + kMadeUp);
  std::this_thread::sleep_for(milliseconds(200));
  const auto h = open();
  send(h, host_reg());
  send(s, join_reg());
  EXPECT_EQ(receive(s), "LUMRDY");
  EXPECT_EQ(receive(h), "LUMRDY");
}

// ---- byte budgets: the relay is no free tunnel

class RelayBudgets : public MasterFixture {
 protected:
  void tune(master::Options& o) override { o.limits.relay_account_bps = 32768; }
  void SetUp() override {
    MasterFixture::SetUp();
    host_ = sign_up("tunneler");
    const std::string mate = sign_up("accomplice");
    befriend(host_, "tunneler", mate, "accomplice");
    hosted_ = host(host_);
    join_ticket_ = join_ticket(host_, mate);
  }
  std::string host_;
  Hosted hosted_;
  std::string join_ticket_;
};

// What a second may carry is an upper bound whatever the machine's speed; the whole stream
// still arrives, only slower.
TEST_F(RelayBudgets, ATcpGameMovesNoMoreThanItsAccountsBudget) {
  const auto h = relay_connect("LUMNP1 HOST " + hosted_.code + " " + hosted_.ticket);
  ASSERT_EQ(read_line(h), "WAIT");
  const auto j = relay_connect("LUMNP1 JOIN " + hosted_.code + " " + join_ticket_);
  ASSERT_EQ(read_line(j), "PAIR");
  ASSERT_EQ(read_line(h), "PAIR");
  const std::string bulk(160 << 10, 'x');
  std::thread sender([&] { platform::send_all(h, bulk.data(), bulk.size(), milliseconds(15000)); });
  const auto started = std::chrono::steady_clock::now();
  std::size_t within_a_second = 0, total = 0;
  char buffer[65536];
  while (total < bulk.size() && std::chrono::steady_clock::now() - started < std::chrono::seconds(12)) {
    if (platform::wait_readable(j, milliseconds(200)) != platform::Wait::ready) continue;
    const long n = platform::receive_some(j, buffer, sizeof buffer);
    if (n <= 0) break;
    total += static_cast<std::size_t>(n);
    if (std::chrono::steady_clock::now() - started < std::chrono::seconds(1)) within_a_second = total;
  }
  sender.join();
  // a full bucket (32 KiB) and one second's refill (32 KiB), with a little room
  EXPECT_LE(within_a_second, std::size_t{72} << 10);
  EXPECT_EQ(total, bulk.size());
  platform::close_socket(h);
  platform::close_socket(j);
}

TEST_F(RelayBudgets, UdpDatagramsBeyondTheBudgetAreDropped) {
  platform::DatagramPeer relay;
  ASSERT_TRUE(platform::datagram_peer("127.0.0.1", udp_port(), relay));
  std::string error;
  const auto h = platform::udp_bind("127.0.0.1", 0, error);
  const auto j = platform::udp_bind("127.0.0.1", 0, error);
  auto send = [&](platform::SocketHandle s, const std::string& payload) {
    platform::udp_send(s, payload.data(), payload.size(), relay);
  };
  send(h, "LUMNPU HOST " + hosted_.code + " " + hosted_.ticket);
  send(j, "LUMNPU JOIN " + hosted_.code + " " + join_ticket_);
  char buffer[5000];
  platform::DatagramPeer from;
  ASSERT_EQ(platform::wait_readable(j, milliseconds(2000)), platform::Wait::ready);
  platform::udp_receive(j, buffer, sizeof buffer, from);  // LUMRDY
  const std::string datagram(2048, 'd');
  const auto started = std::chrono::steady_clock::now();
  for (int i = 0; i < 200; ++i) send(h, datagram);  // 400 KiB at once
  int received = 0;
  while (platform::wait_readable(j, milliseconds(300)) == platform::Wait::ready) {
    if (platform::udp_receive(j, buffer, sizeof buffer, from) == 2048) ++received;
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  // 16 datagrams fill the bucket, and it refills by 16 a second
  EXPECT_GT(received, 0);
  EXPECT_LE(received, 16 + static_cast<int>(16 * seconds) + 2);
  platform::close_socket(h);
  platform::close_socket(j);
}

}  // namespace
}  // namespace lumetra::testing
