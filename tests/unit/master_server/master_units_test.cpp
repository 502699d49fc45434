// The master server's small rules: command line, password hashes, names, origins, keys, codes
// and the sliding-window counter.
#include <gmock/gmock.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "master/accounts.hpp"
#include "master/api.hpp"
#include "master/http.hpp"
#include "master/lobby.hpp"
#include "master/options.hpp"
#include "master/relay_guard.hpp"

namespace lumetra::master {
namespace {

// Pins down the master server's rules by calling its functions and classes directly, without
// starting a server. Stateless rules, such as options, names, keys, codes and client addresses,
// are checked with lists of accepted and refused input. Stateful classes, such as the counters,
// the relay budget, the lobby and the hash gate, are driven step by step, so within a test the
// expectations rest on the calls before them. Tests of windows and refills wait in real time, and
// the gate's tests steer their threads with a mutex, a condition variable and the gate's own
// counts.
TEST(MasterOptions, ReadsTheCommandLine) {
  std::string error;
  auto o = parse_options({"--data", "/srv/m", "--http-port", "9000", "--udp-port", "9001", "--bind",
                          "127.0.0.1", "--limit", "session_expiry_s=60", "--public-url",
                          "https://m.example/", "--quiet"},
                         error);
  // ASSERT rather than EXPECT, since the lines below dereference the result and must not run on an
  // empty one.
  ASSERT_TRUE(o) << error;
  EXPECT_EQ(o->data_dir, "/srv/m");
  EXPECT_EQ(o->http_port, 9000);
  EXPECT_EQ(o->udp_port, 9001);
  EXPECT_EQ(o->bind, "127.0.0.1");
  EXPECT_EQ(o->limits.session_expiry_s, 60);
  EXPECT_EQ(o->public_url, "https://m.example");
  EXPECT_TRUE(o->quiet);

  // The data folder alone is enough; the other options fall back to the defaults checked here.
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

  // A relay is a host followed by two ports, and commas separate the relays, which keep their
  // order.
  o = parse_options({"--data", "d", "--relay-key", "k", "--relays", "r1.example:8900:8901,10.0.0.2:1:2"}, error);
  ASSERT_TRUE(o) << error;
  EXPECT_EQ(o->relays, (std::vector<std::string>{"r1.example:8900:8901", "10.0.0.2:1:2"}));
  o = parse_options({"--data", "d", "--lobby", "https://lobby.example/", "--relay-key", "k"}, error);
  ASSERT_TRUE(o) << error;
  EXPECT_EQ(o->lobby_url, "https://lobby.example");
  EXPECT_EQ(o->database, "");  // SQLite in the data folder unless told
  o = parse_options({"--data", "d", "--database", "postgresql://lumetra@db.example/lumetra"}, error);
  ASSERT_TRUE(o) << error;
  EXPECT_EQ(o->database, "postgresql://lumetra@db.example/lumetra");

  // Refused lines include a missing data folder, options without their value, and an unknown
  // option. 65536 is one above the highest port, a limit needs a name and a value that is not
  // negative, and the comma at the end of "h:1:2," leaves an empty relay. A database must be given
  // as an address of a supported kind, so a bare file name fails too.
  for (const std::vector<std::string>& bad : {std::vector<std::string>{},
                                              {"--data"},
                                              {"--data", "d", "--http-port", "x"},
                                              {"--data", "d", "--udp-port", "65536"},
                                              {"--data", "d", "--limit", "relay_idle_s"},
                                              {"--data", "d", "--limit", "relay_idle_s=-1"},
                                              {"--data", "d", "--tls-key", "k"},
                                              {"--data", "d", "--what"},
                                              {"--data", "d", "--lobby", "http://l"},
                                              {"--data", "d", "--relays", "host:1"},
                                              {"--data", "d", "--relays", "h:1:x"},
                                              {"--data", "d", "--relays", "h:1:2,"},
                                              {"--data", "d", "--metrics-port", "x"},
                                              {"--data", "d", "--metrics-bind"},
                                              {"--data", "d", "--database"},
                                              {"--data", "d", "--database", "mysql://db/lumetra"},
                                              {"--data", "d", "--database", "master.db"}}) {
    EXPECT_FALSE(parse_options(bad, error));
    EXPECT_FALSE(error.empty());
  }
}

TEST(MasterAccounts, PasswordHashesAreSaltedAndVerified) {
  // The second argument is the iteration count. It is written into the stored text, which is why
  // verify_password needs only the password and that text.
  const std::string a = hash_password("hunter22", 1000);
  const std::string b = hash_password("hunter22", 1000);
  // The same password gives two different texts because each call draws its own salt.
  EXPECT_NE(a, b);
  EXPECT_THAT(a, ::testing::StartsWith("pbkdf2-sha256$1000$"));
  EXPECT_TRUE(verify_password("hunter22", a));
  EXPECT_FALSE(verify_password("hunter23", a));
  EXPECT_FALSE(verify_password("", a));
  // Damaged records must count as a wrong password, not raise an error: an exception would fail
  // this test as well. The rows cover a count that is no number, a count of zero, another
  // algorithm and a hash two characters short.
  for (const std::string& broken : std::vector<std::string>{"", "plain", "pbkdf2-sha256$x$aa$bb", "pbkdf2-sha256$0$aa$bb",
                                   "md5$1000$aa$bb", a.substr(0, a.size() - 2)})
    EXPECT_FALSE(verify_password("hunter22", broken)) << broken;
}

TEST(MasterAccounts, TokensAreRandomAndStoredAsDigests) {
  const std::string t = new_token();
  EXPECT_NE(t, new_token());
  EXPECT_EQ(t.size(), 68u);
  EXPECT_EQ(token_digest(t).size(), 64u);
  // The digest has no salt, unlike a password hash, so the same token leads to the same digest
  // each time and can be found by it.
  EXPECT_EQ(token_digest(t), token_digest(t));
  EXPECT_EQ(token_digest(t).find(t), std::string::npos);
}

// Both checks return an empty string for accepted input and a message otherwise. User names of 3
// and 32 characters pass, those of 2 and 34 do not; separators, spaces, line breaks and bytes
// outside ASCII are refused.
TEST(MasterAccounts, NamesAndPasswords) {
  for (const char* good : {"abc", "Alice_01", "a.b-c", "x23456789012345678901234567890yz"})
    EXPECT_EQ(check_username(good), "") << good;
  for (const char* bad : {"", "ab", "x234567890123456789012345678901234", "a b", "a/b", "a\\b",
                          "\xc3\xa9t\xc3\xa9", "a\nb"})
    EXPECT_NE(check_username(bad), "") << bad;
  // Eight characters are enough and seven are not; 257 are too many.
  EXPECT_EQ(check_password("12345678"), "");
  EXPECT_NE(check_password("1234567"), "");
  EXPECT_NE(check_password(std::string(257, 'x')), "");
}

TEST(MasterRules, LoopbackOriginsKeysAndCodes) {
  for (const char* o : {"http://127.0.0.1:8777", "http://localhost:1", "http://localhost",
                        "http://127.0.0.1"})
    EXPECT_TRUE(loopback_origin(o)) << o;
  // The whole origin has to match, not just its beginning: 127.0.0.1.x and localhostx start like
  // loopback hosts and are refused. So are https, a colon without a port, a port of seven digits
  // and anything after the port.
  for (const char* o : {"", "null", "https://127.0.0.1:8777", "http://127.0.0.1.x", "http://localhost:",
                        "http://localhost:1234567", "http://localhost:80/x", "http://evil.com",
                        "http://127.0.0.1@evil.com", "http://localhostx"})
    EXPECT_FALSE(loopback_origin(o)) << o;
  for (const char* k : {"cs-snes-940f387cd3a20249", "cs-x-1", "a.b_c"})
    EXPECT_TRUE(valid_save_key(k)) << k;
  // The key with a zero byte is built with its length of 3; without it the string would end at
  // that byte and only "a" would be tested.
  for (const std::string& k : std::vector<std::string>{std::string(), std::string(".."), std::string(".x"), std::string("a/b"),
                              std::string("a\\b"), std::string("a\0b", 3), std::string(129, 'k'),
                              std::string("a b")})
    EXPECT_FALSE(valid_save_key(k)) << k;
  // A code is six hexadecimal digits in upper case: lower case, a G, five digits and seven digits
  // all fail.
  EXPECT_TRUE(valid_code("0A1B2F"));
  for (const char* c : {"", "0a1b2f", "0A1B2G", "0A1B2", "0A1B2F0"}) EXPECT_FALSE(valid_code(c)) << c;
}

TEST(MasterRules, WindowCounterForgetsOldEvents) {
  // Two events within one second exhaust a key, and each key is counted on its own, so "other"
  // stays open while "k" is used up.
  WindowCounter counter(2, std::chrono::seconds(1));
  EXPECT_FALSE(counter.exhausted("k"));
  counter.add("k");
  counter.add("other");
  EXPECT_FALSE(counter.exhausted("k"));
  counter.add("k");
  EXPECT_TRUE(counter.exhausted("k"));
  EXPECT_FALSE(counter.exhausted("other"));
  // Sleeps 50 ms longer than the window, so both events of "k" have surely left it.
  std::this_thread::sleep_for(std::chrono::milliseconds(1050));
  EXPECT_FALSE(counter.exhausted("k"));
  counter.add("k");
  counter.add("k");
  // The two events just added would exhaust the key again; the next check passes only because
  // clear drops them.
  counter.clear("k");
  EXPECT_FALSE(counter.exhausted("k"));
}

TEST(MasterLobby, TheLobbyDrawsCodesAndTicketsPerSession) {
  MemoryLobby lobby(std::chrono::seconds(45));
  LobbySession s;
  s.host_uid = 1;
  s.code = "AAAAAA";  // a client's wish is not looked at
  // The drawn code and ticket are in the returned session, so the test reads them from there and
  // not from s.
  const LobbySession first = lobby.announce(s);
  EXPECT_TRUE(valid_code(first.code));
  EXPECT_TRUE(valid_ticket(first.ticket));
  const LobbySession second = lobby.announce(s);  // replaces the first: its code and ticket die
  EXPECT_NE(second.ticket, first.ticket);
  // Codes are drawn from 16^6 = 16,777,216 values, so the second may happen to equal the first.
  // The old code would then rightly find the new session, and the check is left out.
  if (first.code != second.code) {
    EXPECT_FALSE(lobby.by_code(first.code));
  }
  EXPECT_FALSE(lobby.ticket_holder(second.code, first.ticket));
  EXPECT_EQ(lobby.by_code(second.code)->host_uid, 1);

  const auto host = lobby.ticket_holder(second.code, second.ticket);
  ASSERT_TRUE(host);
  EXPECT_TRUE(host->host);
  EXPECT_EQ(host->user_id, 1);
  // The arguments are the host's user id and the joining user's id. The ticket belongs to that
  // pair: user 8 gets another one for the same host.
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
  // Takes back the ticket of user 7 only; the host's session goes on until stop is called below.
  lobby.revoke_join_ticket(1, 7);
  EXPECT_FALSE(lobby.ticket_holder(second.code, *ticket));

  LobbySession other;
  other.host_uid = 2;
  const LobbySession theirs = lobby.announce(other);
  EXPECT_NE(theirs.code, second.code);
  EXPECT_FALSE(lobby.ticket_holder(theirs.code, second.ticket));  // tickets belong to one code
  EXPECT_EQ(lobby.all().size(), 2u);
  EXPECT_TRUE(lobby.stop(1));
  // stop reports whether there was a session to end, so a second call returns false. The host's
  // ticket ends with the session.
  EXPECT_FALSE(lobby.stop(1));
  EXPECT_FALSE(lobby.ticket_holder(second.code, second.ticket));
  // Upper case, half the length and a "g" in the last place are each refused.
  for (const char* t : {"", "0123456789ABCDEF0123456789ABCDEF", "0123456789abcdef", "0123456789abcdef0123456789abcdeg"})
    EXPECT_FALSE(valid_ticket(t)) << t;
}

// Forged sources can fill the table but never grow it: the oldest address goes first.
TEST(MasterRules, FailureTableKeepsAFixedNumberOfAddresses) {
  // Two failures within 60 seconds exhaust an address, and the table holds three addresses at
  // most.
  FailureTable table(2, std::chrono::seconds(60), 3);
  table.add("a");
  table.add("a");
  EXPECT_TRUE(table.exhausted("a"));
  for (int i = 0; i < 1000; ++i) table.add("forged-" + std::to_string(i));
  EXPECT_EQ(table.size(), 3u);
  EXPECT_FALSE(table.exhausted("a"));  // forgotten, oldest first
  // The last three addresses, forged-997 to forged-999, are the ones still held, each with one
  // failure.
  EXPECT_FALSE(table.exhausted("forged-997"));
  // The second failure of an address still in the table, so it reaches the limit of two.
  table.add("forged-999");
  EXPECT_TRUE(table.exhausted("forged-999"));
  FailureTable short_window(1, std::chrono::seconds(1), 8);
  short_window.add("k");
  EXPECT_TRUE(short_window.exhausted("k"));
  std::this_thread::sleep_for(std::chrono::milliseconds(1050));
  EXPECT_FALSE(short_window.exhausted("k"));
}

TEST(MasterRules, RelayBudgetsCapEachAccountAndTheWhole) {
  // A limit of zero means no limit: the whole 1 << 20 asked for is granted.
  RelayBudget none(0, 0);
  EXPECT_EQ(none.allow(1, 2, 1 << 20), 1u << 20);
  // Each account may use 1000 a second and the relay as a whole 1500.
  RelayBudget budget(1000, 1500);
  EXPECT_EQ(budget.allow(1, 2, 5000), 1000u);  // a second's worth at most
  // Charges accounts 1 and 2 as well as the whole, which leaves 1500 - 1000 = 500 for everyone
  // else.
  budget.take(1, 2, 1000);
  EXPECT_EQ(budget.allow(1, 2, 10), 0u);   // both accounts have spent theirs
  EXPECT_EQ(budget.allow(1, 3, 10), 0u);   // 1 pays for every game it is in
  const auto left = budget.allow(3, 4, 900);  // the whole relay has 500 left (and a trickle)
  EXPECT_GE(left, 500u);
  // The whole refills at 1500 a second, so 60 more than the 500 left would take 40 ms. The range
  // leaves that much time between the calls.
  EXPECT_LT(left, 560u);
  // spend takes all or nothing. The refused 600 costs nothing, so the 400 after it still fits into
  // the roughly 500 that are left.
  EXPECT_FALSE(budget.spend(3, 4, 600));
  EXPECT_TRUE(budget.spend(3, 4, 400));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_GT(budget.allow(1, 2, 1000), 0u);  // refilled as time passes
}

TEST(MasterOptions, TrustedProxiesAreNumericAddresses) {
  std::string error;
  auto o = parse_options({"--data", "d", "--trusted-proxy", "127.0.0.1,::1,10.0.0.5"}, error);
  ASSERT_TRUE(o) << error;
  EXPECT_EQ(o->trusted_proxies, (std::vector<std::string>{"127.0.0.1", "::1", "10.0.0.5"}));
  // Host names are not looked up, and an empty item or a stray space spoils the whole list. "1234"
  // is refused although some address parsers read a single number as IPv4.
  for (const char* bad : {"", "proxy.example", "127.0.0.1,", "10.0.0.1 ", "1234"}) {
    EXPECT_FALSE(parse_options({"--data", "d", "--trusted-proxy", bad}, error)) << bad;
    // The message has to name the option, so that the person starting the server knows which one
    // to correct.
    EXPECT_THAT(error, ::testing::HasSubstr("--trusted-proxy")) << bad;
  }
}

TEST(MasterRules, TheClientBehindATrustedProxy) {
  const std::vector<std::string> proxies{"10.0.0.1", "10.0.0.2", "::1"};
  const struct {
    const char* peer;
    const char* forwarded;
    const char* client;
  } cases[] = {
      {"198.51.100.1", "203.0.113.9", "198.51.100.1"},       // not a proxy: its header is no one's word
      {"10.0.0.1", "", "10.0.0.1"},                          // a proxy without the header
      {"10.0.0.1", "203.0.113.9", "203.0.113.9"},
      {"10.0.0.1", "6.6.6.6, 203.0.113.9", "203.0.113.9"},   // the client's own left part is forged
      {"10.0.0.1", "6.6.6.6, 203.0.113.9, 10.0.0.2", "203.0.113.9"},  // two proxies in a row
      {"10.0.0.1", "10.0.0.2, 10.0.0.1", "10.0.0.2"},        // all proxies: the leftmost
      {"10.0.0.1", "203.0.113.9:4711", "203.0.113.9"},
      {"10.0.0.1", "[2001:DB8::7]:4711", "2001:db8::7"},
      {"::ffff:10.0.0.1", "203.0.113.9", "203.0.113.9"},
      {"::1", " 2001:db8::8 ", "2001:db8::8"},
      {"10.0.0.1", "6.6.6.6, <script>", "10.0.0.1"},         // damaged: nothing believed
      {"10.0.0.1", "6.6.6.6,,203.0.113.9", "203.0.113.9"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(client_address(c.peer, c.forwarded, proxies), c.client) << c.peer << " / " << c.forwarded;
  // With no proxies configured, the header is ignored and the peer itself is the client.
  EXPECT_EQ(client_address("10.0.0.1", "203.0.113.9", {}), "10.0.0.1");
}

TEST(MasterRules, WindowCounterCountsBeforeTheCheck) {
  WindowCounter counter(2, std::chrono::seconds(60));
  // try_add checks and counts in one call. The refused third attempt is not counted, so the count
  // stays at 2.
  EXPECT_TRUE(counter.try_add("k"));
  EXPECT_TRUE(counter.try_add("k"));
  EXPECT_FALSE(counter.try_add("k"));
  EXPECT_EQ(counter.count("k"), 2);
  // Gives one place back, which the next try_add can take.
  counter.remove_one("k");
  EXPECT_EQ(counter.count("k"), 1);
  EXPECT_TRUE(counter.try_add("k"));
  // Removing from an unknown key must not push its count below zero.
  counter.remove_one("never seen");
  EXPECT_EQ(counter.count("never seen"), 0);
}

TEST(MasterAccounts, HashGateRunsAFewAtOnceInArrivalOrder) {
  // One job runs, one waits in the line, and an address may have one job in the gate at a time.
  HashGate gate(1, 1, 1);
  std::mutex mutex;
  std::condition_variable changed;
  bool release = false;
  std::vector<std::string> order;
  // Notes that the job has started, then keeps its worker busy until release is set. Waiting gives
  // up the mutex, so the main thread can read order meanwhile.
  auto hold = [&](const std::string& name) {
    std::unique_lock lock(mutex);
    order.push_back(name);
    changed.notify_all();
    changed.wait(lock, [&] { return release; });
  };
  std::thread first([&] { EXPECT_EQ(gate.run("a", [&] { hold("a"); }), HashGate::Outcome::ran); });
  {
    std::unique_lock lock(mutex);
    // Until "a" is known to hold the worker, the outcomes expected below would depend on which
    // thread came first.
    changed.wait(lock, [&] { return !order.empty(); });
  }
  // the same address once more: turned away; another waits in the line
  EXPECT_EQ(gate.run("a", [] { ADD_FAILURE() << "ran"; }), HashGate::Outcome::address_busy);
  std::thread second([&] { EXPECT_EQ(gate.run("b", [&] { hold("b"); }), HashGate::Outcome::ran); });
  // Joining the line sends no signal to the test, so it polls for up to 500 times 2 ms, about a
  // second.
  for (int i = 0; i < 500 && gate.waiting() < 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_EQ(gate.waiting(), 1);
  EXPECT_EQ(gate.running(), 1);
  // the line is full
  EXPECT_EQ(gate.run("c", [] { ADD_FAILURE() << "ran"; }), HashGate::Outcome::server_busy);
  {
    // Setting release under the mutex keeps a job from missing the wake-up between checking the
    // flag and going to sleep.
    std::lock_guard lock(mutex);
    release = true;
  }
  changed.notify_all();
  first.join();
  second.join();
  // "b" starts after release is set, so its own hold returns at once.
  EXPECT_EQ(order, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(gate.running(), 0);
  EXPECT_EQ(gate.run("a", [] {}), HashGate::Outcome::ran);  // the address is free again
}

TEST(MasterAccounts, HashGateLetsSignInsPassNewAccounts) {
  HashGate gate(1, 8, 1);
  std::mutex mutex;
  std::condition_variable changed;
  bool release = false;
  std::vector<std::string> order;
  // Records the start of a job and blocks only if hold is set, so one function serves both the job
  // that occupies the worker and those that wait behind it.
  auto note = [&](const std::string& name, bool hold) {
    std::unique_lock lock(mutex);
    order.push_back(name);
    changed.notify_all();
    if (hold) changed.wait(lock, [&] { return release; });
  };
  std::vector<std::thread> threads;
  threads.emplace_back([&] { gate.run("running", [&] { note("running", true); }); });
  {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return !order.empty(); });
  }
  // arrivals in this order while the worker is busy: two sign-ups, then two sign-ins
  const std::pair<const char*, bool> arrivals[] = {
      {"signup 1", false}, {"signup 2", false}, {"signin 1", true}, {"signin 2", true}};
  // Starts one thread at a time and goes on once the gate counts it as waiting: i + 1 jobs after
  // round i. Without this the threads could arrive in any order and the expected result would mean
  // nothing.
  for (std::size_t i = 0; i < std::size(arrivals); ++i) {
    const char* name = arrivals[i].first;
    const bool urgent = arrivals[i].second;
    // name and urgent are captured by value because they end with this round of the loop while the
    // thread runs on.
    threads.emplace_back([&, name, urgent] { gate.run(name, [&, name] { note(name, false); }, urgent); });
    for (int w = 0; w < 500 && gate.waiting() < static_cast<std::int64_t>(i + 1); ++w)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  {
    std::lock_guard lock(mutex);
    release = true;
  }
  changed.notify_all();
  for (auto& t : threads) t.join();
  // Urgent jobs go first, and within each group the order of arrival holds.
  EXPECT_EQ(order, (std::vector<std::string>{"running", "signin 1", "signin 2", "signup 1", "signup 2"}));
}

// New accounts never take the last worker: a sign-in, which somebody waits for, finds it free
// however many sign-ups hash at the time.
TEST(MasterAccounts, HashGateKeepsAWorkerForSignIns) {
  // Two workers, of which jobs that are not urgent may occupy only one.
  HashGate gate(2, 8, 1);
  std::mutex mutex;
  std::condition_variable changed;
  bool release = false;
  std::vector<std::string> order;
  auto note = [&](const std::string& name, bool hold) {
    std::unique_lock lock(mutex);
    order.push_back(name);
    changed.notify_all();
    if (hold) changed.wait(lock, [&] { return release; });
  };
  // Reads the size under the mutex, since the jobs append to order from their own threads.
  auto count = [&] {
    std::lock_guard lock(mutex);
    return order.size();
  };
  std::vector<std::thread> threads;
  threads.emplace_back([&] { gate.run("signup 1", [&] { note("signup 1", true); }); });
  for (int w = 0; w < 500 && count() < 1; ++w) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  threads.emplace_back([&] { gate.run("signup 2", [&] { note("signup 2", true); }); });
  // Ends as soon as the second sign-up either waits or has started; the two checks below then tell
  // which it was.
  for (int w = 0; w < 500 && gate.waiting() < 1 && count() < 2; ++w)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_EQ(gate.running(), 1);
  EXPECT_EQ(gate.waiting(), 1);
  threads.emplace_back([&] {
    gate.run(
        "signin", [&] { note("signin", false); }, true);
  });
  {
    std::unique_lock lock(mutex);
    // The time limit keeps a failure from hanging the test: if the sign-in got no worker, the jobs
    // are released after three seconds, the threads are joined and the comparison of order fails.
    changed.wait_for(lock, std::chrono::seconds(3),
                     [&] { return std::find(order.begin(), order.end(), "signin") != order.end(); });
    release = true;
  }
  changed.notify_all();
  for (auto& t : threads) t.join();
  // The sign-in stands before "signup 2" although it came later, because it ran while "signup 1"
  // still held its worker.
  EXPECT_EQ(order, (std::vector<std::string>{"signup 1", "signin", "signup 2"}));
  EXPECT_EQ(gate.running(), 0);
}

}  // namespace
}  // namespace lumetra::master
