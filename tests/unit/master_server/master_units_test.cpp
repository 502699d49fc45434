// The master server's small rules: command line, password hashes, names, origins, keys, codes
// and the sliding-window counter.
#include <gmock/gmock.h>

#include <thread>

#include "master/accounts.hpp"
#include "master/api.hpp"
#include "master/lobby.hpp"
#include "master/options.hpp"
#include "master/relay_guard.hpp"

namespace lumetra::master {
namespace {

TEST(MasterOptions, ReadsTheCommandLine) {
  std::string error;
  auto o = parse_options({"--data", "/srv/m", "--http-port", "9000", "--udp-port", "9001", "--bind",
                          "127.0.0.1", "--limit", "session_expiry_s=60", "--public-url",
                          "https://m.example/", "--quiet"},
                         error);
  ASSERT_TRUE(o) << error;
  EXPECT_EQ(o->data_dir, "/srv/m");
  EXPECT_EQ(o->http_port, 9000);
  EXPECT_EQ(o->udp_port, 9001);
  EXPECT_EQ(o->bind, "127.0.0.1");
  EXPECT_EQ(o->limits.session_expiry_s, 60);
  EXPECT_EQ(o->public_url, "https://m.example");
  EXPECT_TRUE(o->quiet);

  o = parse_options({"--data", "d"}, error);
  ASSERT_TRUE(o);
  EXPECT_EQ(o->http_port, 8900);
  EXPECT_EQ(o->udp_port, 8901);
  EXPECT_EQ(o->limits.session_expiry_s, 45);
  EXPECT_EQ(o->limits.kept_versions, 10);
  // a server among friends: closed sign-up, no client addresses in the log, no metrics port
  EXPECT_FALSE(o->open_signup);
  EXPECT_FALSE(o->log_addresses);
  EXPECT_EQ(o->metrics_port, 0);
  EXPECT_EQ(o->metrics_bind, "127.0.0.1");
  o = parse_options({"--data", "d", "--open-signup", "--log-addresses", "--metrics-port", "9102",
                     "--metrics-bind", "10.0.0.5"},
                    error);
  ASSERT_TRUE(o) << error;
  EXPECT_TRUE(o->open_signup);
  EXPECT_TRUE(o->log_addresses);
  EXPECT_EQ(o->metrics_port, 9102);
  EXPECT_EQ(o->metrics_bind, "10.0.0.5");

  o = parse_options({"--data", "d", "--relay-key", "k", "--relays", "r1.example:8900:8901,10.0.0.2:1:2"}, error);
  ASSERT_TRUE(o) << error;
  EXPECT_EQ(o->relays, (std::vector<std::string>{"r1.example:8900:8901", "10.0.0.2:1:2"}));
  o = parse_options({"--data", "d", "--lobby", "https://lobby.example/", "--relay-key", "k"}, error);
  ASSERT_TRUE(o) << error;
  EXPECT_EQ(o->lobby_url, "https://lobby.example");

  for (const std::vector<std::string>& bad :
       {std::vector<std::string>{}, {"--data"}, {"--data", "d", "--http-port", "x"},
        {"--data", "d", "--udp-port", "65536"}, {"--data", "d", "--limit", "relay_idle_s"},
        {"--data", "d", "--limit", "relay_idle_s=-1"}, {"--data", "d", "--tls-key", "k"},
        {"--data", "d", "--what"}, {"--data", "d", "--lobby", "http://l"},
        {"--data", "d", "--relays", "host:1"}, {"--data", "d", "--relays", "h:1:x"},
        {"--data", "d", "--relays", "h:1:2,"}, {"--data", "d", "--metrics-port", "x"},
        {"--data", "d", "--metrics-bind"}}) {
    EXPECT_FALSE(parse_options(bad, error));
    EXPECT_FALSE(error.empty());
  }
}

TEST(MasterAccounts, PasswordHashesAreSaltedAndVerified) {
  const std::string a = hash_password("hunter22", 1000);
  const std::string b = hash_password("hunter22", 1000);
  EXPECT_NE(a, b);
  EXPECT_THAT(a, ::testing::StartsWith("pbkdf2-sha256$1000$"));
  EXPECT_TRUE(verify_password("hunter22", a));
  EXPECT_FALSE(verify_password("hunter23", a));
  EXPECT_FALSE(verify_password("", a));
  for (const std::string& broken : std::vector<std::string>{"", "plain", "pbkdf2-sha256$x$aa$bb", "pbkdf2-sha256$0$aa$bb",
                                   "md5$1000$aa$bb", a.substr(0, a.size() - 2)})
    EXPECT_FALSE(verify_password("hunter22", broken)) << broken;
}

TEST(MasterAccounts, TokensAreRandomAndStoredAsDigests) {
  const std::string t = new_token();
  EXPECT_NE(t, new_token());
  EXPECT_EQ(t.size(), 68u);
  EXPECT_EQ(token_digest(t).size(), 64u);
  EXPECT_EQ(token_digest(t), token_digest(t));
  EXPECT_EQ(token_digest(t).find(t), std::string::npos);
}

TEST(MasterAccounts, NamesAndPasswords) {
  for (const char* good : {"abc", "Alice_01", "a.b-c", "x23456789012345678901234567890yz"})
    EXPECT_EQ(check_username(good), "") << good;
  for (const char* bad : {"", "ab", "x234567890123456789012345678901234", "a b", "a/b", "a\\b",
                          "\xc3\xa9t\xc3\xa9", "a\nb"})
    EXPECT_NE(check_username(bad), "") << bad;
  EXPECT_EQ(check_password("12345678"), "");
  EXPECT_NE(check_password("1234567"), "");
  EXPECT_NE(check_password(std::string(257, 'x')), "");
}

TEST(MasterRules, LoopbackOriginsKeysAndCodes) {
  for (const char* o : {"http://127.0.0.1:8777", "http://localhost:1", "http://localhost",
                        "http://127.0.0.1"})
    EXPECT_TRUE(loopback_origin(o)) << o;
  for (const char* o : {"", "null", "https://127.0.0.1:8777", "http://127.0.0.1.x", "http://localhost:",
                        "http://localhost:1234567", "http://localhost:80/x", "http://evil.com",
                        "http://127.0.0.1@evil.com", "http://localhostx"})
    EXPECT_FALSE(loopback_origin(o)) << o;
  for (const char* k : {"cs-snes-940f387cd3a20249", "cs-x-1", "a.b_c"})
    EXPECT_TRUE(valid_save_key(k)) << k;
  for (const std::string& k : std::vector<std::string>{std::string(), std::string(".."), std::string(".x"), std::string("a/b"),
                              std::string("a\\b"), std::string("a\0b", 3), std::string(129, 'k'),
                              std::string("a b")})
    EXPECT_FALSE(valid_save_key(k)) << k;
  EXPECT_TRUE(valid_code("0A1B2F"));
  for (const char* c : {"", "0a1b2f", "0A1B2G", "0A1B2", "0A1B2F0"}) EXPECT_FALSE(valid_code(c)) << c;
}

TEST(MasterRules, WindowCounterForgetsOldEvents) {
  WindowCounter counter(2, std::chrono::seconds(1));
  EXPECT_FALSE(counter.exhausted("k"));
  counter.add("k");
  counter.add("other");
  EXPECT_FALSE(counter.exhausted("k"));
  counter.add("k");
  EXPECT_TRUE(counter.exhausted("k"));
  EXPECT_FALSE(counter.exhausted("other"));
  std::this_thread::sleep_for(std::chrono::milliseconds(1050));
  EXPECT_FALSE(counter.exhausted("k"));
  counter.add("k");
  counter.add("k");
  counter.clear("k");
  EXPECT_FALSE(counter.exhausted("k"));
}

TEST(MasterLobby, TheLobbyDrawsCodesAndTicketsPerSession) {
  Lobby lobby(std::chrono::seconds(45));
  LobbySession s;
  s.host_uid = 1;
  s.code = "AAAAAA";  // a client's wish is not looked at
  const LobbySession first = lobby.announce(s);
  EXPECT_TRUE(valid_code(first.code));
  EXPECT_TRUE(valid_ticket(first.ticket));
  const LobbySession second = lobby.announce(s);  // replaces the first: its code and ticket die
  EXPECT_NE(second.ticket, first.ticket);
  if (first.code != second.code) {
    EXPECT_FALSE(lobby.by_code(first.code));
  }
  EXPECT_FALSE(lobby.ticket_holder(second.code, first.ticket));
  EXPECT_EQ(lobby.by_code(second.code)->host_uid, 1);

  const auto host = lobby.ticket_holder(second.code, second.ticket);
  ASSERT_TRUE(host);
  EXPECT_TRUE(host->host);
  EXPECT_EQ(host->user_id, 1);
  const auto ticket = lobby.join_ticket(1, 7);
  ASSERT_TRUE(ticket);
  EXPECT_EQ(lobby.join_ticket(1, 7), ticket);  // the same while the session lasts
  EXPECT_NE(lobby.join_ticket(1, 8), ticket);
  const auto joiner = lobby.ticket_holder(second.code, *ticket);
  ASSERT_TRUE(joiner);
  EXPECT_FALSE(joiner->host);
  EXPECT_EQ(joiner->user_id, 7);
  EXPECT_EQ(joiner->host_uid, 1);
  EXPECT_FALSE(lobby.join_ticket(2, 7));  // 2 hosts nothing
  lobby.revoke_join_ticket(1, 7);
  EXPECT_FALSE(lobby.ticket_holder(second.code, *ticket));

  LobbySession other;
  other.host_uid = 2;
  const LobbySession theirs = lobby.announce(other);
  EXPECT_NE(theirs.code, second.code);
  EXPECT_FALSE(lobby.ticket_holder(theirs.code, second.ticket));  // tickets belong to one code
  EXPECT_EQ(lobby.all().size(), 2u);
  EXPECT_TRUE(lobby.stop(1));
  EXPECT_FALSE(lobby.stop(1));
  EXPECT_FALSE(lobby.ticket_holder(second.code, second.ticket));
  for (const char* t : {"", "0123456789ABCDEF0123456789ABCDEF", "0123456789abcdef", "0123456789abcdef0123456789abcdeg"})
    EXPECT_FALSE(valid_ticket(t)) << t;
}

// Forged sources can fill the table but never grow it: the oldest address goes first.
TEST(MasterRules, FailureTableKeepsAFixedNumberOfAddresses) {
  FailureTable table(2, std::chrono::seconds(60), 3);
  table.add("a");
  table.add("a");
  EXPECT_TRUE(table.exhausted("a"));
  for (int i = 0; i < 1000; ++i) table.add("forged-" + std::to_string(i));
  EXPECT_EQ(table.size(), 3u);
  EXPECT_FALSE(table.exhausted("a"));  // forgotten, oldest first
  EXPECT_FALSE(table.exhausted("forged-997"));
  table.add("forged-999");
  EXPECT_TRUE(table.exhausted("forged-999"));
  FailureTable short_window(1, std::chrono::seconds(1), 8);
  short_window.add("k");
  EXPECT_TRUE(short_window.exhausted("k"));
  std::this_thread::sleep_for(std::chrono::milliseconds(1050));
  EXPECT_FALSE(short_window.exhausted("k"));
}

TEST(MasterRules, RelayBudgetsCapEachAccountAndTheWhole) {
  RelayBudget none(0, 0);
  EXPECT_EQ(none.allow(1, 2, 1 << 20), 1u << 20);
  RelayBudget budget(1000, 1500);
  EXPECT_EQ(budget.allow(1, 2, 5000), 1000u);  // a second's worth at most
  budget.take(1, 2, 1000);
  EXPECT_EQ(budget.allow(1, 2, 10), 0u);   // both accounts have spent theirs
  EXPECT_EQ(budget.allow(1, 3, 10), 0u);   // 1 pays for every game it is in
  const auto left = budget.allow(3, 4, 900);  // the whole relay has 500 left (and a trickle)
  EXPECT_GE(left, 500u);
  EXPECT_LT(left, 560u);
  EXPECT_FALSE(budget.spend(3, 4, 600));
  EXPECT_TRUE(budget.spend(3, 4, 400));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_GT(budget.allow(1, 2, 1000), 0u);  // refilled as time passes
}

}  // namespace
}  // namespace lumetra::master
