/*
 * Runs a master server inside the test process and talks to it over real loopback sockets. SetUp
 * fills options_, lets the derived test change them through tune, then starts the server; the
 * request helpers ask that server for its port, so they work only once SetUp has got that far.
 * Account and session helpers build on post and get, while the relay helpers pass around raw
 * socket handles, which none of them closes.
 */
#include "master_fixture.hpp"

#include <nlohmann/json.hpp>

#include <csignal>

#include "util/json_access.hpp"
#include "util/json_text.hpp"

namespace lumetra::testing {

using std::chrono::milliseconds;

Json json_of(const HttpReply& reply) {
  auto parsed = util::parse(reply.body);
  // A body that does not parse becomes a null Json, so callers need no separate error path.
  return parsed ? *parsed : Json();
}

void MasterFixture::SetUp() {
  // as in lumetra-master itself (its signal watcher): a TLS alert written to a peer that left
  // must not end the process
  std::signal(SIGPIPE, SIG_IGN);
  options_.data_dir = temp_.path() / "data";
  options_.bind = "127.0.0.1";
  // Port 0 lets the system pick a free port; port() and udp_port() ask the running server for the
  // real number.
  options_.http_port = 0;
  options_.udp_port = 0;
  options_.quiet = true;
  options_.limits.pbkdf2_iterations = 1000;
  options_.limits.signups_per_hour = 1000;
  options_.open_signup = true;
  options_.limits.hashes_per_address = 1000;
  // After the defaults, so that a test's values win, and before the Server is built from options_.
  tune(options_);
  server_ = std::make_unique<master::Server>(options_);
  std::string error;
  ASSERT_TRUE(server_->start(error)) << error;
  server_->run_in_background();
}

void MasterFixture::TearDown() {
  // googletest calls TearDown even when SetUp failed, so server_ may still be null here.
  if (server_) server_->stop();
}

HttpReply MasterFixture::post(const std::string& path, const std::string& body,
                              const std::string& token) {
  return client().send("POST", path, body, token.empty() ? HeaderList{} : bearer(token));
}

HttpReply MasterFixture::get(const std::string& path, const std::string& token) {
  return client().get(path, token.empty() ? HeaderList{} : bearer(token));
}

std::string MasterFixture::sign_up(const std::string& name, const std::string& password) {
  // Name and password go into the JSON unescaped: they must not hold quotes or backslashes.
  const auto reply = post("/api/account/signup",
                          R"({"username": ")" + name + R"(", "password": ")" + password + R"("})");
  EXPECT_EQ(reply.status, 200) << reply.body;
  return util::text_member(json_of(reply), "token");
}

std::int64_t MasterFixture::user_id(const std::string& token) {
  const auto body = json_of(get("/api/account/me", token));
  // Throws a JSON type error when the token was refused, as the reply then has no numeric id.
  return body["user"]["id"].get<std::int64_t>();
}

MasterFixture::Hosted MasterFixture::host(const std::string& token) {
  const auto reply = post("/api/netplay/host",
                          R"({"game": "Super Mario World", "system": "snes", "core": "snes9x"})", token);
  EXPECT_EQ(reply.status, 200) << reply.body;
  const Json body = json_of(reply);
  return Hosted{util::text_member(body, "code"), util::text_member(body, "ticket")};
}

std::string MasterFixture::join_ticket(const std::string& host_token, const std::string& joiner_token) {
  // The path names the host by id, looked up with the host's own token; the request itself carries
  // the joiner's.
  const auto reply = get("/api/netplay/session/" + std::to_string(user_id(host_token)), joiner_token);
  return util::text_member(json_of(reply), "ticket");
}

void MasterFixture::befriend(const std::string& a, const std::string& a_name, const std::string& b,
                             const std::string& b_name) {
  ASSERT_EQ(post("/api/friends/add", R"({"username": ")" + b_name + R"("})", a).status, 200);
  ASSERT_EQ(post("/api/friends/add", R"({"username": ")" + a_name + R"("})", b).status, 200);
}

platform::SocketHandle MasterFixture::relay_connect(const std::string& line) {
  std::string error;
  const auto sock = platform::tcp_connect("127.0.0.1", port(), milliseconds(3000), error);
  EXPECT_NE(sock, platform::kNoSocket) << error;
  if (!line.empty()) send_text(sock, line + "\n");
  return sock;
}

void MasterFixture::send_text(platform::SocketHandle sock, const std::string& text) {
  platform::send_all(sock, text.data(), text.size(), milliseconds(3000));
}

std::string MasterFixture::read_line(platform::SocketHandle sock, int timeout_ms) {
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + milliseconds(timeout_ms);
  // One byte per read, since nothing is buffered between calls: a larger read would swallow bytes
  // that belong to the next line. The deadline covers the whole line, not each byte.
  while (std::chrono::steady_clock::now() < deadline) {
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now());
    if (platform::wait_readable(sock, left) != platform::Wait::ready) break;
    char c;
    if (platform::receive_some(sock, &c, 1) != 1) break;
    if (c == '\n') return line;
    line += c;
  }
  return line;
}

std::string MasterFixture::read_until_closed(platform::SocketHandle sock, int timeout_ms) {
  std::string out;
  const auto deadline = std::chrono::steady_clock::now() + milliseconds(timeout_ms);
  char buffer[65536];
  while (std::chrono::steady_clock::now() < deadline) {
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now());
    if (platform::wait_readable(sock, left) != platform::Wait::ready) break;
    const long n = platform::receive_some(sock, buffer, sizeof buffer);
    // 0 is the peer's orderly close, a negative value an error; both end the reading.
    if (n <= 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return out;
}

}  // namespace lumetra::testing
