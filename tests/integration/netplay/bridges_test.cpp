// The relay bridges over real loopback sockets: against relays that misbehave (played by the
// test), and paired through the real master server's TCP and UDP relays.
#include <gmock/gmock.h>

#include <fstream>
#include <thread>

#include "live_master.hpp"
#include "lumetra/config/config.hpp"
#include "lumetra/netplay/bridges.hpp"
#include "support/data_dir.hpp"
#include "util/json_access.hpp"
#include "util/json_text.hpp"

namespace lumetra::netplay {
namespace {

using ::testing::HasSubstr;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using platform::kNoSocket;
using platform::SocketHandle;
using testing::closed_by_peer;
using testing::read_line;
using testing::read_some;
using testing::send_text;

// Read in binary so that the \r\n line ends the tests look for stay as written on any platform. A
// log that does not exist yet reads as "".
std::string netplay_log() {
  std::ifstream in(config::data_dir() / "netplay.log", std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A TCP listener on a free loopback port: the relay (or the emulator) a test plays.
struct Listener {
  SocketHandle sock = kNoSocket;
  int port = 0;
  // Port 0 lets the system pick a free port, which is then read back from the socket.
  Listener() {
    std::string error, ip;
    sock = platform::tcp_listen("127.0.0.1", 0, 8, error);
    platform::local_address(sock, ip, port);
  }
  ~Listener() { platform::close_socket(sock); }
  // Gives kNoSocket when nobody connects in time. An accepted socket belongs to the caller; the
  // destructor closes just the listening one.
  SocketHandle accept(int timeout_ms = 5000) const {
    return platform::tcp_accept(sock, milliseconds(timeout_ms));
  }
};

// A port where nothing listens.
int closed_port() {
  // The port is copied into the return value before the listener's destructor closes it, so a
  // connection to it is then refused.
  Listener l;
  return l.port;
}

class Bridges : public ::testing::Test {
 protected:
  testing::TempDataDir data;
};

// Follows one host bridge through three registrations. A wrong reply to the registration costs a
// pause, a wrong line after WAIT does not, and stop() ends the wait for a joiner.
TEST_F(Bridges, HostRetriesAfterAnErrReplyAndReRegistersAfterAnUnexpectedLine) {
  Listener relay;
  HostBridge bridge({"127.0.0.1", relay.port}, "ABC123", "", closed_port());
  bridge.start();
  SocketHandle first = relay.accept();
  ASSERT_NE(first, kNoSocket);
  EXPECT_EQ(read_line(first), "LUMNP1 HOST ABC123");
  send_text(first, "ERR no such session\n");
  EXPECT_TRUE(closed_by_peer(first));
  // Taken after the close was seen, so a little later than the bridge began its pause. That is why
  // the check below asks for 1800 ms and not the full 2000.
  const auto refused_at = Clock::now();
  SocketHandle second = relay.accept();
  ASSERT_NE(second, kNoSocket);
  EXPECT_GE(Clock::now() - refused_at, milliseconds(1800));  // waits 2 s after a wrong reply
  EXPECT_EQ(read_line(second), "LUMNP1 HOST ABC123");
  send_text(second, "WAIT\n");
  send_text(second, "KEEPALIVE\n");  // anything but PAIR while waiting: register again at once
  EXPECT_TRUE(closed_by_peer(second));
  // 1500 ms is shorter than the 2 s pause, so this accept succeeds only if the bridge came back
  // without it.
  SocketHandle third = relay.accept(1500);
  ASSERT_NE(third, kNoSocket);
  EXPECT_EQ(read_line(third), "LUMNP1 HOST ABC123");
  send_text(third, "WAIT\n");
  const auto asked = Clock::now();
  // The relay stays silent here, so stop() has to break into a wait that no incoming data would
  // end.
  bridge.stop();  // noticed during the wait for a joiner
  EXPECT_LT(Clock::now() - asked, milliseconds(1000));
  EXPECT_TRUE(closed_by_peer(third));
  for (auto s : {first, second, third}) platform::close_socket(s);
}

TEST_F(Bridges, HostSplicesThePairedStreamOntoTheGameAndWaitsForTheNextJoiner) {
  Listener relay, game;
  // the lobby's ticket goes after the code, on every registration
  HostBridge bridge({"127.0.0.1", relay.port}, "C0FFEE", "3f2a9c0d1e4b5a6978c0d1e2f3a4b5c6", game.port);
  bridge.start();
  SocketHandle r = relay.accept();
  ASSERT_NE(r, kNoSocket);
  EXPECT_EQ(read_line(r), "LUMNP1 HOST C0FFEE 3f2a9c0d1e4b5a6978c0d1e2f3a4b5c6");
  // the stream's first bytes come right behind the PAIR line and must reach the game
  send_text(r, "WAIT\n");
  // The length is given because of the NUL: 6 bytes for PAIR and its line end plus 11 for the
  // stream. The bridge has to pass on what it read beyond the line, and must accept \r\n as the
  // line end.
  send_text(r, std::string("PAIR\r\nfirst\0bytes", 17));
  SocketHandle g = game.accept();
  ASSERT_NE(g, kNoSocket);
  EXPECT_EQ(read_some(g), std::string("first\0bytes", 11));
  send_text(g, "from the game");
  EXPECT_EQ(read_some(r), "from the game");
  // a quiet moment longer than the handshake's time-outs does not end the game
  std::this_thread::sleep_for(milliseconds(3500));
  send_text(r, "still here");
  EXPECT_EQ(read_some(g), "still here");
  // the joiner leaves: the game's connection ends and the code is registered again
  platform::close_socket(r);
  // The bridge carries the close over to the game's side, so the game does not keep a connection
  // without a peer.
  EXPECT_TRUE(closed_by_peer(g));
  SocketHandle again = relay.accept();
  ASSERT_NE(again, kNoSocket);
  EXPECT_EQ(read_line(again), "LUMNP1 HOST C0FFEE 3f2a9c0d1e4b5a6978c0d1e2f3a4b5c6");
  bridge.stop();
  platform::close_socket(again);
  platform::close_socket(g);
  const std::string log = netplay_log();
  EXPECT_THAT(log, HasSubstr("host: paired; connecting to RetroArch :" + std::to_string(game.port)));
  EXPECT_THAT(log, HasSubstr("host: bridged relay <-> RetroArch; game in progress\r\n"));
  EXPECT_THAT(log, HasSubstr("host: peer left; waiting for the next joiner\r\n"));
}

// Unlike the host bridge, a join bridge does not retry by itself: prepare() returns false and the
// caller decides.
TEST_F(Bridges, JoinFailsOnAnyReplyButPairAndClosesItsPort) {
  // In turn: a valid word at the wrong time, a close without a reply, an endless line and control
  // bytes. The 100 characters are quoted as their first 64, and the escape byte and the \r appear
  // as visible text, so a relay cannot put raw control bytes into the log.
  const struct {
    std::string reply;
    bool close_after;
    std::string logged;
  } cases[] = {
      {"WAIT\n", false, "join: relay replied \"WAIT\" (host not waiting?)"},
      {"", true, "join: relay replied \"\" (host not waiting?)"},
      {std::string(100, 'g'), false, "join: relay replied \"" + std::string(64, 'g') + "\""},
      {"ERR\x1b[31m\r\n", false, "join: relay replied \"ERR\\x1b[31m\\r\" (host not waiting?)"},
  };
  for (const auto& c : cases) {
    Listener relay;
    JoinBridge bridge({"127.0.0.1", relay.port}, "ABC123", "");
    // prepare() does not return until the relay has answered, so the relay has to be played from a
    // second thread.
    std::thread replier([&] {
      SocketHandle s = relay.accept();
      EXPECT_EQ(read_line(s), "LUMNP1 JOIN ABC123");
      if (!c.reply.empty()) send_text(s, c.reply);
      if (c.close_after) {
        platform::close_socket(s);
        return;
      }
      // Waits until the bridge hangs up, so the failure comes from the reply and not from a close
      // on this side.
      closed_by_peer(s);
      platform::close_socket(s);
    });
    EXPECT_FALSE(bridge.prepare()) << c.reply;
    // The thread uses the relay and the case by reference, so it must end before they go out of
    // scope.
    replier.join();
    EXPECT_THAT(netplay_log(), HasSubstr(c.logged));
    // nothing listens on the bridge's port any more
    std::string error;
    // local_port() still gives the number after the failure, which lets the probe check that the
    // port was really released.
    const auto probe = platform::tcp_connect("127.0.0.1", bridge.local_port(), milliseconds(500), error);
    EXPECT_EQ(probe, kNoSocket);
    if (probe != kNoSocket) platform::close_socket(probe);
  }
}

TEST_F(Bridges, JoinReportsAnUnreachableRelay) {
  JoinBridge bridge({"127.0.0.1", closed_port()}, "ABC123", "");
  EXPECT_FALSE(bridge.prepare());
  // The text after the colon comes from the system and differs between platforms, so just the
  // fixed part is compared.
  EXPECT_THAT(netplay_log(), HasSubstr("join: relay unreachable: "));
}

// A UDP socket on a free loopback port.
struct Udp {
  SocketHandle sock = kNoSocket;
  int port = 0;
  Udp() {
    std::string error, ip;
    sock = platform::udp_bind("127.0.0.1", 0, error);
    platform::local_address(sock, ip, port);
  }
  ~Udp() { platform::close_socket(sock); }
  void send(const std::string& text, int to) const {
    platform::DatagramPeer peer;
    platform::datagram_peer("127.0.0.1", to, peer);
    platform::udp_send(sock, text.data(), text.size(), peer);
  }
  // The next datagram within timeout_ms; "" when none.
  std::string receive(int timeout_ms = 2000, platform::DatagramPeer* from = nullptr) const {
    // Waits first, so that a missing datagram costs the time-out and does not block the test for
    // good.
    if (platform::wait_readable(sock, milliseconds(timeout_ms)) != platform::Wait::ready) return {};
    char buffer[8192];
    platform::DatagramPeer peer;
    const long n = platform::udp_receive(sock, buffer, sizeof buffer, peer);
    if (from) *from = peer;
    // An empty datagram and a receive error both read as "", the same as a time-out.
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
  }
  // The next datagram that is not a registration.
  std::string receive_data(int timeout_ms = 2000, platform::DatagramPeer* from = nullptr) const {
    // Registrations repeat and can arrive between data. The deadline is checked before each
    // receive, which may itself wait the full time-out: with 2000 ms and a registration at 1900
    // ms, the call can last until about 3900 ms.
    const auto deadline = Clock::now() + milliseconds(timeout_ms);
    while (Clock::now() < deadline) {
      const std::string got = receive(timeout_ms, from);
      if (got.rfind("LUMNPU ", 0) != 0) return got;
    }
    return {};
  }
};

TEST_F(Bridges, UdpHostRegistersAndForwardsAllButTheReadyDatagram) {
  Udp relay, emulator, stranger;
  UDPHostBridge bridge({"127.0.0.1", relay.port}, "ABC123", "3f2a9c0d1e4b5a6978c0d1e2f3a4b5c6", emulator.port);
  bridge.start();
  // The address the registration came from. The test sends to it as the relay would, since the
  // bridge's relay-side port is not known beforehand.
  platform::DatagramPeer bridge_side;
  EXPECT_EQ(relay.receive(2000, &bridge_side), "LUMNPU HOST ABC123 3f2a9c0d1e4b5a6978c0d1e2f3a4b5c6");
  const auto first = Clock::now();
  EXPECT_EQ(relay.receive(3500), "LUMNPU HOST ABC123 3f2a9c0d1e4b5a6978c0d1e2f3a4b5c6");  // again after 2 s
  EXPECT_GE(Clock::now() - first, milliseconds(1900));
  const auto to_bridge = [&](const Udp& from, const std::string& text) {
    platform::udp_send(from.sock, text.data(), text.size(), bridge_side);
  };
  to_bridge(relay, "LUMRDY");
  // Sent from a port other than the relay's. The bridge has to drop it, or anyone who finds the
  // port could feed data to the emulator.
  to_bridge(stranger, "from someone else");
  to_bridge(relay, "LUMRDY but longer");
  platform::DatagramPeer emulator_side;
  // This is the last of the three datagrams sent, and the first the emulator sees, so the two
  // before it were dropped. The ready mark must match the whole datagram: a longer one that begins
  // with it is data.
  EXPECT_EQ(emulator.receive(2000, &emulator_side), "LUMRDY but longer");
  // the emulator answers where its peer's data came from; that goes to the relay
  platform::udp_send(emulator.sock, "answer", 6, emulator_side);
  EXPECT_EQ(relay.receive_data(), "answer");
  bridge.stop();
  EXPECT_THAT(netplay_log(), HasSubstr("udp-host: relay paired"));
}

TEST_F(Bridges, UdpJoinDropsRelayDataUntilTheEmulatorHasSpoken) {
  Udp relay, emulator;
  UDPJoinBridge bridge({"127.0.0.1", relay.port}, "ABC123", "");
  // prepare() comes before start(): after it the bridge has the local port the emulator will use.
  ASSERT_TRUE(bridge.prepare());
  bridge.start();
  platform::DatagramPeer bridge_side;
  EXPECT_EQ(relay.receive(2000, &bridge_side), "LUMNPU JOIN ABC123");
  // The bridge does not know the emulator's port yet, so it has nowhere to deliver this.
  platform::udp_send(relay.sock, "early", 5, bridge_side);
  EXPECT_EQ(emulator.receive(500), "");
  // This first datagram tells the bridge where the emulator is.
  emulator.send("hello host", bridge.local_port());
  EXPECT_EQ(relay.receive_data(), "hello host");
  platform::udp_send(relay.sock, "LUMRDY", 6, bridge_side);
  platform::udp_send(relay.sock, "hello joiner", 12, bridge_side);
  // The first thing to arrive is "hello joiner", so the early datagram was dropped and not kept
  // for later.
  EXPECT_EQ(emulator.receive(), "hello joiner");
  bridge.stop();
  const std::string log = netplay_log();
  EXPECT_THAT(log, HasSubstr("udp-join: local Dolphin connected to bridge :" +
                             std::to_string(bridge.local_port()) + "; forwarding to relay\r\n"));
  EXPECT_THAT(log, HasSubstr("udp-join: relay paired \xe2\x80\x94 receiving host data, forwarding to Dolphin\r\n"));
}

// Both bridges run against the real server here, with real tickets. The data directory comes from
// the base class, so it exists before the master starts and outlives it.
class ThroughTheMaster : public Bridges {
 protected:
  testing::LiveMaster master;
  // Members are initialised in the order they are declared, so the master has to stay above the
  // two players who sign up with it.
  testing::LiveMaster::Player host = master.sign_up("hoster");
  testing::LiveMaster::Player mate = master.sign_up("mate");

  // Announces the host's session: its code and the host's ticket; join_ticket is the friend's.
  void announce() {
    // Comes first because the ticket fetched below is the one the host's friend gets.
    master.befriend(host, mate);
    const auto reply = master.client().send(
        "POST", "/api/netplay/host", R"({"game": "Loop", "system": "nes", "core": "nestopia"})",
        {{"Authorization", "Bearer " + host.token}});
    ASSERT_EQ(reply.status, 200) << reply.body;
    const Json answer = util::parse(reply.body).value_or(Json());
    code = util::text_member(answer, "code");
    host_ticket = util::text_member(answer, "ticket");
    join_ticket = util::text_member(master.session_of(host, mate), "ticket");
    ASSERT_FALSE(join_ticket.empty());
  }
  // Empty until announce() has run, so a test must call it before it builds a bridge from these.
  std::string code, host_ticket, join_ticket;
};

TEST_F(ThroughTheMaster, TcpBridgesPairAndCarryBytesBothWays) {
  announce();
  Listener game;
  HostBridge host_bridge({"127.0.0.1", master.port()}, code, host_ticket, game.port);
  host_bridge.start();
  JoinBridge join_bridge({"127.0.0.1", master.port()}, code, join_ticket);
  bool paired = false;
  // A join that reaches the relay before the host has registered fails, so prepare() is called
  // again on the same bridge, with up to 40 pauses of 100 ms.
  for (int i = 0; i < 40 && !paired; ++i) {  // the host registers within moments
    paired = join_bridge.prepare();
    if (!paired) std::this_thread::sleep_for(milliseconds(100));
  }
  ASSERT_TRUE(paired);
  join_bridge.start();
  std::string error;
  SocketHandle joiner = platform::tcp_connect("127.0.0.1", join_bridge.local_port(), milliseconds(2000), error);
  ASSERT_NE(joiner, kNoSocket) << error;
  SocketHandle hosting = game.accept();
  ASSERT_NE(hosting, kNoSocket);
  // At 65536 bytes a read, 300000 bytes take at least five, so the loop gathers pieces until the
  // size is reached.
  const std::string big(300000, 'b');  // more than one splice step
  send_text(joiner, big);
  std::string got;
  while (got.size() < big.size()) {
    const std::string piece = read_some(hosting, 3000, 65536);
    // Nothing came within 3 s or the connection ended. Leaving the loop lets the comparison below
    // report what is missing.
    if (piece.empty()) break;
    got += piece;
  }
  EXPECT_EQ(got, big);
  send_text(hosting, "host to joiner");
  EXPECT_EQ(read_some(joiner), "host to joiner");
  // the joining game ends: the host's game connection ends, the join bridge ends by itself
  platform::close_socket(joiner);
  EXPECT_TRUE(closed_by_peer(hosting, 5000));
  platform::close_socket(hosting);
  // Gives the bridge about 5 s to notice the close. A join bridge serves one game and then ends,
  // while the host bridge waits for another joiner and has to be stopped.
  for (int i = 0; i < 50 && join_bridge.running(); ++i) std::this_thread::sleep_for(milliseconds(100));
  EXPECT_FALSE(join_bridge.running());
  host_bridge.stop();
  EXPECT_FALSE(host_bridge.running());
}

TEST_F(ThroughTheMaster, UdpBridgesForwardDatagramsBothWays) {
  announce();
  Udp host_emulator, join_emulator;
  UDPHostBridge host_bridge({"127.0.0.1", master.udp_port()}, code, host_ticket, host_emulator.port);
  UDPJoinBridge join_bridge({"127.0.0.1", master.udp_port()}, code, join_ticket);
  ASSERT_TRUE(join_bridge.prepare());
  host_bridge.start();
  join_bridge.start();
  // the joining emulator speaks first; the relay passes it on once both sides registered
  std::string at_host;
  // UDP may lose a datagram, and one sent before both sides are registered may go nowhere. So a
  // ping is sent in each round, up to 30 rounds of 200 ms, and whichever arrives first will do.
  for (int i = 0; i < 30 && at_host.empty(); ++i) {
    join_emulator.send("ping " + std::to_string(i), join_bridge.local_port());
    at_host = host_emulator.receive(200);
  }
  EXPECT_THAT(at_host, ::testing::StartsWith("ping "));
  // the hosting emulator answers where the bridge delivered from
  platform::DatagramPeer host_bridge_side;
  std::string at_join;
  for (int i = 0; i < 30 && at_join.empty(); ++i) {
    join_emulator.send("ping again", join_bridge.local_port());
    // Fills in the address the bridge delivered from, which the answer needs. A ping left over
    // from the first loop serves as well, as it came the same way.
    const std::string more = host_emulator.receive(200, &host_bridge_side);
    if (!more.empty()) platform::udp_send(host_emulator.sock, "pong", 4, host_bridge_side);
    // Ends the loop with the first answer. A lost pong is made up for by the next round's ping and
    // pong.
    at_join = join_emulator.receive(200);
  }
  EXPECT_EQ(at_join, "pong");
  host_bridge.stop();
  join_bridge.stop();
  EXPECT_FALSE(host_bridge.running());
  EXPECT_FALSE(join_bridge.running());
}

}  // namespace
}  // namespace lumetra::netplay
