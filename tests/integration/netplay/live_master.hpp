#pragma once
// The real master server, in this process on free loopback ports, with helpers to sign up
// players and make them friends; and small socket helpers for playing a relay or an emulator.
#include <memory>
#include <string>

#include "master/options.hpp"
#include "master/server.hpp"
#include "platform/net.hpp"
#include "support/server_fixture.hpp"
#include "support/temp_dir.hpp"
#include "util/json.hpp"

namespace lumetra::testing {

class LiveMaster {
 public:
  LiveMaster();
  ~LiveMaster();
  int port() const;
  int udp_port() const;
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port()); }
  HttpClient client() const { return HttpClient(port()); }

  // A new account: its token and user id.
  struct Player {
    std::string token;
    std::string name;
    std::int64_t id = 0;
  };
  Player sign_up(const std::string& name);
  void befriend(const Player& a, const Player& b);
  // The lobby's answer for a host's session, as a friend asks for it.
  Json session_of(const Player& host, const Player& asking);

 private:
  TempDir temp_;
  std::unique_ptr<master::Server> server_;
};

// One line (without its LF) from a socket, "" on time-out or end.
std::string read_line(platform::SocketHandle sock, int timeout_ms = 3000);
// What arrives within timeout_ms, at most max bytes, "" when nothing does.
std::string read_some(platform::SocketHandle sock, int timeout_ms = 3000, std::size_t max = 4096);
void send_text(platform::SocketHandle sock, const std::string& text);
// True when the peer closed the connection within timeout_ms (everything sent before is read
// and dropped).
bool closed_by_peer(platform::SocketHandle sock, int timeout_ms = 3000);

}  // namespace lumetra::testing
