#pragma once
// A master server of our own for one test: a fresh data folder, both ports free ones on
// 127.0.0.1, cheap password hashing, and helpers that sign up accounts and speak the relays.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "master/options.hpp"
#include "master/server.hpp"
#include "platform/net.hpp"
#include "support/server_fixture.hpp"
#include "support/temp_dir.hpp"
#include "util/json.hpp"

namespace lumetra::testing {

class MasterFixture : public ::testing::Test {
 protected:
  // A test changes options (limits above all) here before the server starts.
  virtual void tune(master::Options&) {}

  void SetUp() override;
  void TearDown() override;

  HttpClient client() const { return HttpClient(port()); }
  int port() const { return server_->http_port(); }
  int udp_port() const { return server_->udp_port(); }
  const std::filesystem::path& data_dir() const { return options_.data_dir; }
  const std::filesystem::path& temp_path() const { return temp_.path(); }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port()); }

  // A new account; its token.
  std::string sign_up(const std::string& name, const std::string& password = "password1");
  // The id of an account, by its token.
  std::int64_t user_id(const std::string& token);
  // The Authorization header of a token.
  static HeaderList bearer(const std::string& token) { return {{"Authorization", "Bearer " + token}}; }
  HttpReply post(const std::string& path, const std::string& body, const std::string& token = "");
  HttpReply get(const std::string& path, const std::string& token = "");
  // A session announced for the token's account: the code the lobby chose and the host's
  // relay ticket.
  struct Hosted {
    std::string code;
    std::string ticket;
  };
  Hosted host(const std::string& token);
  // The relay ticket the lobby gives joiner_token's account for the session that
  // host_token's account hosts ("" when it gives none).
  std::string join_ticket(const std::string& host_token, const std::string& joiner_token);
  // friend_token's account lists host_token's account and the other way round.
  void befriend(const std::string& a, const std::string& a_name, const std::string& b,
                const std::string& b_name);

  // A TCP connection to the relay port; sends line (an LF added) when not empty.
  platform::SocketHandle relay_connect(const std::string& line);
 public:
  // One line from a relay connection (without its LF), "" on time-out or end.
  static std::string read_line(platform::SocketHandle sock, int timeout_ms = 3000);
  // Everything until the peer closes or timeout_ms passes.
  static std::string read_until_closed(platform::SocketHandle sock, int timeout_ms = 3000);
  static void send_text(platform::SocketHandle sock, const std::string& text);

 protected:

  master::Options options_;

 private:
  TempDir temp_;
  std::unique_ptr<master::Server> server_;
};

// The JSON body of a reply (null when it is not JSON).
Json json_of(const HttpReply& reply);

}  // namespace lumetra::testing
