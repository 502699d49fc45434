/*
 * Runs a master server inside the test process and gives tests small blocking socket helpers. The
 * constructor starts it on loopback ports, and sign_up, befriend and session_of then reach it over
 * real HTTP through client(). sign_up comes first, since its token authorises the other two calls.
 * The socket helpers work on raw handles and give each wait a time limit, so a silent peer fails a
 * test instead of hanging it.
 */
#include "live_master.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "util/json_access.hpp"
#include "util/json_text.hpp"

namespace lumetra::testing {

using std::chrono::milliseconds;

LiveMaster::LiveMaster() {
  master::Options options;
  options.data_dir = temp_.path() / "data";
  options.bind = "127.0.0.1";
  // Port 0 lets the system pick a free port; port() and udp_port() tell which one it was.
  options.http_port = 0;
  options.udp_port = 0;
  options.quiet = true;
  options.limits.pbkdf2_iterations = 1000;
  options.limits.signups_per_hour = 1000;
  options.open_signup = true;
  options.limits.announces_per_account = 1000;  // tests host a hundred times in a row
  options.limits.announces_per_address = 1000;
  options.limits.hashes_per_address = 1000;
  server_ = std::make_unique<master::Server>(options);
  std::string error;
  // ADD_FAILURE, because gtest's ASSERT macros return from the function and cannot be used in a
  // constructor.
  if (!server_->start(error)) ADD_FAILURE() << "the master server did not start: " << error;
  server_->run_in_background();
}

LiveMaster::~LiveMaster() { server_->stop(); }

int LiveMaster::port() const { return server_->http_port(); }
int LiveMaster::udp_port() const { return server_->udp_port(); }

LiveMaster::Player LiveMaster::sign_up(const std::string& name) {
  Player p;
  p.name = name;
  // The name goes into the JSON unescaped, so it must hold no quote or backslash.
  const auto reply = client().post("/api/account/signup",
                                   R"({"username": ")" + name + R"(", "password": "password1"})");
  EXPECT_EQ(reply.status, 200) << reply.body;
  const auto body = util::parse(reply.body).value_or(Json());
  p.token = util::text_member(body, "token");
  // Without user.id in the reply the id stays 0.
  if (body.contains("user") && body["user"].contains("id")) p.id = body["user"]["id"].get<std::int64_t>();
  return p;
}

void LiveMaster::befriend(const Player& a, const Player& b) {
  EXPECT_EQ(client().send("POST", "/api/friends/add", R"({"username": ")" + b.name + R"("})",
                          {{"Authorization", "Bearer " + a.token}}).status, 200);
  EXPECT_EQ(client().send("POST", "/api/friends/add", R"({"username": ")" + a.name + R"("})",
                          {{"Authorization", "Bearer " + b.token}}).status, 200);
}

// The status is not checked: a refusal comes back as its JSON body, which tests recognise by its
// "error" member.
Json LiveMaster::session_of(const Player& host, const Player& asking) {
  const auto reply = client().get("/api/netplay/session/" + std::to_string(host.id),
                                  {{"Authorization", "Bearer " + asking.token}});
  return util::parse(reply.body).value_or(Json());
}

// Reads byte by byte so that nothing after the LF is taken: from "PAIR\nhi" the "hi" stays for the
// next read.
std::string read_line(platform::SocketHandle sock, int timeout_ms) {
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < deadline) {
    // The time left is worked out anew for each byte, so slow senders cannot stretch the total
    // wait.
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now());
    if (platform::wait_readable(sock, left) != platform::Wait::ready) break;
    char c;
    if (platform::receive_some(sock, &c, 1) != 1) break;
    if (c == '\n') return line;
    line += c;
  }
  return line;
}

std::string read_some(platform::SocketHandle sock, int timeout_ms, std::size_t max) {
  if (platform::wait_readable(sock, milliseconds(timeout_ms)) != platform::Wait::ready) return {};
  std::string buffer(max, '\0');
  // One receive only: the result may be shorter than what the peer sent.
  const long n = platform::receive_some(sock, buffer.data(), buffer.size());
  return n > 0 ? buffer.substr(0, static_cast<std::size_t>(n)) : std::string();
}

void send_text(platform::SocketHandle sock, const std::string& text) {
  platform::send_all(sock, text.data(), text.size(), milliseconds(3000));
}

bool closed_by_peer(platform::SocketHandle sock, int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + milliseconds(timeout_ms);
  char buffer[4096];
  while (std::chrono::steady_clock::now() < deadline) {
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now());
    if (platform::wait_readable(sock, left) != platform::Wait::ready) return false;
    const long n = platform::receive_some(sock, buffer, sizeof buffer);
    // A receive error counts as closed too, not just an orderly end.
    if (n <= 0) return true;
  }
  return false;
}

}  // namespace lumetra::testing
