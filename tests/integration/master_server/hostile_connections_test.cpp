// Connections that try to hold the server without paying for it: silent or half-finished
// ones, uploads announced without an account or beyond its room, bodies that trickle in.
#include <gmock/gmock.h>
#include <nlohmann/json.hpp>

#include <thread>

#include "master_fixture.hpp"
#include "util/base64.hpp"
#include "util/json_access.hpp"

namespace lumetra::testing {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;
using ::testing::HasSubstr;
using ::testing::StartsWith;

platform::SocketHandle connect_to(int port) {
  std::string error;
  const auto sock = platform::tcp_connect("127.0.0.1", port, milliseconds(3000), error);
  EXPECT_NE(sock, platform::kNoSocket) << error;
  return sock;
}

// Whether the server ended the connection within timeout_ms (what it sent before is skipped).
bool closed_within(platform::SocketHandle sock, int timeout_ms) {
  const auto deadline = steady_clock::now() + milliseconds(timeout_ms);
  char buffer[4096];
  while (steady_clock::now() < deadline) {
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - steady_clock::now());
    if (platform::wait_readable(sock, left) != platform::Wait::ready) return false;
    if (platform::receive_some(sock, buffer, sizeof buffer) <= 0) return true;
  }
  return false;
}

class Connections : public MasterFixture {
 protected:
  void tune(master::Options& o) override {
    o.limits.handshake_s = 1;
    o.limits.http_head_s = 1;
    o.limits.connections_per_address = 4;
  }
};

TEST_F(Connections, SilentAndUnfinishedConnectionsAreClosedAndFreeTheirAddress) {
  // what a peer sends before it falls silent: nothing, half an HTTP head, half a relay line
  const std::string openings[] = {"", "G", "GET /api/health HTTP/1.1\r\nHost: x\r\n", "LUMNP1 HO"};
  std::vector<platform::SocketHandle> held;
  for (const auto& opening : openings) {
    held.push_back(connect_to(port()));
    if (!opening.empty()) send_text(held.back(), opening);
  }
  // every connection this address may have is taken: one more is turned away
  const auto extra = connect_to(port());
  EXPECT_TRUE(closed_within(extra, 2000));
  platform::close_socket(extra);
  for (std::size_t i = 0; i < held.size(); ++i) {
    EXPECT_TRUE(closed_within(held[i], 5000)) << "opening " << i << " still held";
    platform::close_socket(held[i]);
  }
  // the address is free again
  std::this_thread::sleep_for(milliseconds(100));
  EXPECT_EQ(get("/api/health").status, 200);
}

// One deadline from the connection's start covers its first byte and the whole relay
// line: waiting until just before it for the first byte and then trickling the line a byte
// at a time does not buy a second one.
class SlowRelayLines : public MasterFixture {
 protected:
  void tune(master::Options& o) override {
    o.limits.handshake_s = 2;
    o.limits.http_head_s = 2;
  }
};

TEST_F(SlowRelayLines, ARelayLineTrickledAfterALateFirstByteEndsAtTheConnectionsDeadline) {
  const auto opened = steady_clock::now();
  const auto sock = connect_to(port());
  std::this_thread::sleep_for(milliseconds(1600));  // the deadline is 2 s from the start
  const std::string line = "LUMNP1 HOST 0A1B2C 0123456789abcdef";
  std::string answer;
  bool closed = false;
  for (std::size_t i = 0; i < line.size() && !closed; ++i) {
    send_text(sock, line.substr(i, 1));
    if (platform::wait_readable(sock, milliseconds(250)) == platform::Wait::ready) {
      answer = read_until_closed(sock, 1000);
      closed = true;
    }
  }
  const auto held = std::chrono::duration_cast<milliseconds>(steady_clock::now() - opened);
  platform::close_socket(sock);
  EXPECT_TRUE(closed);
  EXPECT_THAT(answer, StartsWith("ERR"));
  // closed at the connection's deadline (2 s and a beat), not 2 s after the first byte
  EXPECT_LT(held.count(), 2800);
}

// The same for an HTTP head: a late first byte does not restart the head's deadline.
TEST_F(SlowRelayLines, AnHttpHeadTrickledAfterALateFirstByteEndsAtTheConnectionsDeadline) {
  const auto opened = steady_clock::now();
  const auto sock = connect_to(port());
  std::this_thread::sleep_for(milliseconds(1600));  // head and first byte are due 2 s from the start
  const std::string head = "GET /api/health HTTP/1.1\r\nHost: x\r\nX-Padding: aaaaaaaaaaaaaaaa\r\n\r\n";
  std::string answer;
  bool closed = false;
  for (std::size_t i = 0; i < head.size() && !closed; ++i) {
    send_text(sock, head.substr(i, 1));
    if (platform::wait_readable(sock, milliseconds(250)) == platform::Wait::ready) {
      answer = read_until_closed(sock, 1000);
      closed = true;
    }
  }
  const auto held = std::chrono::duration_cast<milliseconds>(steady_clock::now() - opened);
  platform::close_socket(sock);
  EXPECT_TRUE(closed);
  EXPECT_THAT(answer, StartsWith("HTTP/1.1 408"));
  EXPECT_LT(held.count(), 2800);
}

// ---- bodies looked at before they are read

class Uploads : public MasterFixture {
 protected:
  void tune(master::Options& o) override {
    o.limits.max_archive_bytes = 8 << 20;
    o.limits.max_account_bytes = 24000;
  }
};

std::string archive(std::size_t size) {
  std::string bytes = "PK\x03\x04" + std::string(size - 4, 'a');
  return R"({"data": "data:application/zip;base64,)" + util::base64_encode(bytes) + R"("})";
}

TEST_F(Uploads, RefusedFromTheHeadBeforeTheBodyIsSent) {
  const std::string t = sign_up("uploader");
  for (int i = 0; i < 4; ++i)
    ASSERT_EQ(post("/api/cloudsave/full" + std::to_string(i), archive(4000), t).status, 200);
  const struct {
    std::string headers;
    const char* status;
    const char* error;
  } cases[] = {
      // no account: 401 without waiting for 8 MB that never come
      {"", "HTTP/1.1 401", "sign in required"},
      {"Authorization: Bearer lmt_forged\r\n", "HTTP/1.1 401", "sign in required"},
      {"Expect: 100-continue\r\n", "HTTP/1.1 401", "sign in required"},
      // an account whose room (under 8 KiB left) the announced body cannot fit
      {"Authorization: Bearer " + t + "\r\n", "HTTP/1.1 413", "full"},
  };
  for (const auto& c : cases) {
    const auto sock = connect_to(port());
    send_text(sock, "POST /api/cloudsave/big HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n" +
                        c.headers + "Content-Length: 8000000\r\n\r\n" + std::string(1000, 'x'));
    const std::string answer = read_until_closed(sock, 3000);
    platform::close_socket(sock);
    EXPECT_THAT(answer, StartsWith(c.status)) << c.headers;
    EXPECT_THAT(answer, HasSubstr(c.error)) << c.headers;
    EXPECT_THAT(answer, ::testing::Not(HasSubstr("100 Continue"))) << c.headers;
  }
  // what fits the room still goes in
  EXPECT_EQ(post("/api/cloudsave/small", archive(100), t).status, 200);
}

class TrickledBodies : public MasterFixture {
 protected:
  void tune(master::Options& o) override {
    o.limits.body_grace_s = 1;
    o.limits.body_min_bytes_per_s = 100;
  }
};

TEST_F(TrickledBodies, ABodyFarBelowTheMinimumRateIsDropped) {
  const auto sock = connect_to(port());
  send_text(sock, "POST /api/account/signin HTTP/1.1\r\nHost: x\r\nContent-Length: 1000\r\n\r\n");
  std::string answer;
  // a byte every half second: 2 bytes a second where 100 are wanted
  for (int i = 0; i < 16 && answer.empty(); ++i) {
    send_text(sock, "{");
    if (platform::wait_readable(sock, milliseconds(500)) == platform::Wait::ready)
      answer = read_until_closed(sock, 1000);
  }
  platform::close_socket(sock);
  // dropped within the loop's eight seconds, long before the two minutes a whole body has
  EXPECT_THAT(answer, StartsWith("HTTP/1.1 408"));
  // a body at an ordinary pace is read whole
  EXPECT_EQ(post("/api/account/signin", R"({"username": "nobody", "password": "password1"})").status, 401);
}

}  // namespace
}  // namespace lumetra::testing
