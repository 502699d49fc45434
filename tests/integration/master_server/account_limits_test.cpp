// What password hashing may cost and who may try it: every hashing request counted, hashing
// on a few workers, tokens per account, failed sign-ins counted before the check and limited
// per name and address, a reverse proxy's clients told apart; and what an account can do
// with itself: its devices, its password, its data, its end.
#include <gmock/gmock.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <mutex>
#include <thread>

#include "master_fixture.hpp"
#include "util/base64.hpp"
#include "util/json_access.hpp"

namespace lumetra::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Sends account requests over HTTP to a master server and checks the status codes, the JSON
// replies and the files left on its disk. Most fixtures override tune() to set limits small enough
// for a handful of requests to reach them, while the others stay wide enough not to interfere.
// Tests build bodies with credentials(), and at_once() fires the same body from several threads
// where the limit concerns requests that overlap. The server keeps its counts between the requests
// of a test, so the order of calls matters: each sign-up, hash or failure uses up part of an
// allowance that later lines rely on.
std::string credentials(const std::string& name, const std::string& password,
                        const std::string& device = "") {
  // The JSON library does the escaping, so a device name with control characters still makes a
  // valid body. An empty device leaves the member out instead of sending an empty string.
  Json body = Json::object();
  body["username"] = name;
  body["password"] = password;
  if (!device.empty()) body["device"] = device;
  return body.dump();
}

// The statuses of the same request sent at once from several threads, each from the address
// given (through a trusted proxy's X-Forwarded-For; "" for none).
std::vector<int> at_once(int port, const std::string& path, const std::string& body,
                         const std::vector<std::string>& addresses) {
  // Sized before the threads start: each thread writes only its own element, so no lock is needed
  // and nothing reallocates.
  std::vector<int> statuses(addresses.size());
  std::vector<std::thread> threads;
  // The index is captured by value because the loop changes it while threads run. The rest is
  // captured by reference, which holds because every thread is joined before this function
  // returns.
  for (std::size_t i = 0; i < addresses.size(); ++i)
    threads.emplace_back([&, i] {
      HeaderList headers;
      if (!addresses[i].empty()) headers.emplace_back("X-Forwarded-For", addresses[i]);
      statuses[i] = HttpClient(port).send("POST", path, body, headers).status;
    });
  // The statuses may be read only after every join. It also means that one round of requests is
  // over before a test starts the next.
  for (auto& t : threads) t.join();
  return statuses;
}

int count_of(const std::vector<int>& statuses, int status) {
  return static_cast<int>(std::count(statuses.begin(), statuses.end(), status));
}

class Hashing : public MasterFixture {
 protected:
  void tune(master::Options& o) override {
    // The limits fit the tests exactly: three sign-up attempts, and six hashes of which the
    // sign-up itself takes one.
    o.limits.signups_per_hour = 3;
    o.limits.hashes_per_address = 6;
    o.limits.tokens_per_account = 3;
  }
};

// Two allowances run out in turn. The sign-up attempts "first", "first" and "FIRST" use all three,
// then the hash of the sign-up and five sign-ins use all six.
TEST_F(Hashing, EverySignUpAndEverySignInIsCounted) {
  sign_up("first");
  // a taken name counts as an attempt (and is answered without hashing)
  EXPECT_EQ(post("/api/account/signup", credentials("first", "password1")).status, 409);
  EXPECT_EQ(post("/api/account/signup", credentials("FIRST", "password1")).status, 409);
  // The name "second" is free, so this refusal can only come from the attempts already counted,
  // two of which created nothing.
  EXPECT_EQ(post("/api/account/signup", credentials("second", "password1")).status, 429);
  // sign-ins with the right password hash too: 1 hash so far, 5 more allowed
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(post("/api/account/signin", credentials("first", "password1")).status, 200) << i;
  // The seventh hash is refused although the password is right and no sign-in has failed, so it is
  // the hash count that stops it.
  const auto refused = post("/api/account/signin", credentials("first", "password1"));
  EXPECT_EQ(refused.status, 429);
  EXPECT_THAT(util::text_member(json_of(refused), "error"), HasSubstr("too many"));
}

// The sign-up gives one token and the loop three more. With room for three, tokens[0] is dropped
// when the fourth is issued, and tokens[1] to tokens[3] keep working.
TEST_F(Hashing, AnAccountKeepsItsNewestTokensOnly) {
  std::vector<std::string> tokens{sign_up("tokens")};
  for (int i = 0; i < 3; ++i)
    tokens.push_back(util::text_member(
        json_of(post("/api/account/signin", credentials("tokens", "password1"))), "token"));
  EXPECT_EQ(get("/api/account/me", tokens[0]).status, 401);  // the oldest went
  for (int i = 1; i < 4; ++i) EXPECT_EQ(get("/api/account/me", tokens[i]).status, 200) << i;
  EXPECT_EQ(json_of(get("/api/account/tokens", tokens[3]))["tokens"].size(), 3u);
}

class HashWorkers : public MasterFixture {
 protected:
  void tune(master::Options& o) override {
    // The requests reach the server from this machine, so trusting the loopback address makes the
    // X-Forwarded-For values from at_once() count as separate clients.
    o.trusted_proxies = {"127.0.0.1"};
    o.limits.pbkdf2_iterations = 1000000;  // long enough that the requests below meet
    o.limits.hash_workers = 1;
    o.limits.hash_queue = 1;
    o.limits.hash_waiting_per_address = 1;
  }
};

// The name has no account, yet its sign-ins still occupy the worker and the queue. If unknown
// names were answered without hashing, the requests would not meet and nobody would be turned
// away.
TEST_F(HashWorkers, HashingWaitsInALineOfBoundedLength) {
  // one address: one request in the line, the others turned away at once
  auto statuses = at_once(port(), "/api/account/signin", credentials("nobody", "password1"),
                          {"10.0.0.9", "10.0.0.9", "10.0.0.9"});
  // Exact counts hold here because one address may have one request in the line, however the three
  // threads are scheduled.
  EXPECT_EQ(count_of(statuses, 401), 1);
  EXPECT_EQ(count_of(statuses, 429), 2);
  // many addresses: one hashing, one waiting, the rest told the server is busy
  statuses = at_once(port(), "/api/account/signin", credentials("nobody", "password1"),
                     {"10.0.1.1", "10.0.1.2", "10.0.1.3", "10.0.1.4", "10.0.1.5"});
  // One worker and one queue place let at most two of the five through. These are bounds and not
  // exact numbers because the timing of the threads decides whether the second place gets used.
  EXPECT_LE(count_of(statuses, 401), 2);
  // The sum leaves no room for a 429: each address sends a single request, so none meets its own
  // limit.
  EXPECT_EQ(count_of(statuses, 401) + count_of(statuses, 503), 5);
  EXPECT_GE(count_of(statuses, 503), 3);
}

class Guessing : public MasterFixture {
 protected:
  void tune(master::Options& o) override {
    o.trusted_proxies = {"127.0.0.1"};
    // A fiftieth of the million iterations used by HashWorkers, as these tests need many sign-ins
    // and not slow ones.
    o.limits.pbkdf2_iterations = 20000;
    o.limits.signin_failures = 3;
    o.limits.hash_waiting_per_address = 100;  // only the failure count stops the guesses below
    o.limits.hash_queue = 100;
    o.limits.hashes_per_address = 1000;
  }
};

// Sixty guesses overlap, and exactly three are checked. If a failure were recorded only after its
// hash, many threads would pass the limit before the first failure was written, and more than
// three would get 401.
TEST_F(Guessing, ParallelGuessesAreCountedBeforeTheyAreChecked) {
  sign_up("ivan");
  const std::vector<std::string> one_address(60, "10.0.0.1");
  const auto statuses = at_once(port(), "/api/account/signin", credentials("ivan", "guess0000"), one_address);
  EXPECT_EQ(count_of(statuses, 401), 3);
  EXPECT_EQ(count_of(statuses, 429), 57);
}

TEST_F(Guessing, ANameUnderAttackIsSlowedDownNotLockedOut) {
  sign_up("judy");
  auto from = [&](const std::string& address, const std::string& password) {
    return client().send("POST", "/api/account/signin", credentials("judy", password),
                         {{"X-Forwarded-For", address}}).status;
  };
  for (int i = 0; i < 3; ++i) EXPECT_EQ(from("10.0.0.1", "guess0000"), 401);
  EXPECT_EQ(from("10.0.0.1", "password1"), 429);  // this address has had its tries for judy
  // guesses from ever new addresses keep failing (each answered a little later) ...
  for (int i = 2; i < 5; ++i) EXPECT_EQ(from("10.0.0." + std::to_string(i), "guess0000"), 401);
  // ... and judy, from her own address, still gets in
  EXPECT_EQ(from("192.0.2.7", "password1"), 200);
}

// The left part differs in each request while the right one stays 10.0.0.1. If the leftmost
// address were taken as the client, each request would look new and the right password would get
// 200 instead of 429.
TEST_F(Guessing, OnlyATrustedProxySaysWhoTheClientIs) {
  sign_up("kate");
  auto attempt = [&](const HeaderList& headers, const std::string& password) {
    return client().send("POST", "/api/account/signin", credentials("kate", password), headers).status;
  };
  // the rightmost address the proxy did not add itself is the client: a forged left part
  // changes nothing
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(attempt({{"X-Forwarded-For", "198.51.100." + std::to_string(i) + ", 10.0.0.1"}}, "guess0000"), 401);
  EXPECT_EQ(attempt({{"X-Forwarded-For", "198.51.100.99, 10.0.0.1"}}, "password1"), 429);
  // Another rightmost address has a count of its own, which shows that the refusal before it was
  // not for the whole name.
  EXPECT_EQ(attempt({{"X-Forwarded-For", "10.0.0.2"}}, "password1"), 200);
}

class Untrusted : public MasterFixture {
 protected:
  void tune(master::Options& o) override {
    o.trusted_proxies = {"127.0.0.2"};  // some other machine
    o.limits.signin_failures = 3;
  }
};

// Each request claims a different address, yet the fourth is refused with the right password. All
// four are counted under the real peer, since that peer is not in the trusted list.
TEST_F(Untrusted, ForwardedForFromAnyOtherPeerIsIgnored) {
  sign_up("liam");
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(client().send("POST", "/api/account/signin", credentials("liam", "guess0000"),
                            {{"X-Forwarded-For", "10.0.0." + std::to_string(i)}}).status, 401);
  EXPECT_EQ(client().send("POST", "/api/account/signin", credentials("liam", "password1"),
                          {{"X-Forwarded-For", "10.0.0.50"}}).status, 429);
}

// ---- the account's own

class ShortLivedTokens : public MasterFixture {
 protected:
  void tune(master::Options& o) override { o.limits.token_idle_s = 1; }
};

// The four rounds last about 2.4 seconds, longer than the idle limit of one second, so the token
// survives only because each use renews it. Each gap of 600 ms stays below the limit.
TEST_F(ShortLivedTokens, TokensUnusedTooLongAreVoid) {
  const std::string token = sign_up("idle");
  for (int i = 0; i < 4; ++i) {  // in use: kept
    EXPECT_EQ(get("/api/account/me", token).status, 200) << i;
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
  }
  // Together with the last 600 ms of the loop the token now lies unused for about 3.1 seconds.
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  EXPECT_EQ(get("/api/account/me", token).status, 401);
}

class Account : public MasterFixture {
 protected:
  // Uses EXPECT and not ASSERT because the ASSERT macros return without a value and so do not
  // compile in a function that returns one.
  std::string sign_in(const std::string& name, const std::string& password, const std::string& device) {
    const auto reply = post("/api/account/signin", credentials(name, password, device));
    EXPECT_EQ(reply.status, 200) << reply.body;
    return util::text_member(json_of(reply), "token");
  }
};

// Three tokens exist: the one from the sign-up, which named no device, then Laptop and Phone. The
// list is asked for with the phone's token, so that entry is the current one.
TEST_F(Account, DevicesAreListedAndRevokedOneByOne) {
  sign_up("mia");
  const std::string laptop = sign_in("mia", "password1", "Laptop");
  const std::string phone = sign_in("mia", "password1", "Phone\n\x01");
  const Json tokens = json_of(get("/api/account/tokens", phone))["tokens"];
  // Stops the test here on a wrong size, since the lines below index into the array.
  ASSERT_EQ(tokens.size(), 3u);
  EXPECT_EQ(tokens[0]["device"], "Phone");  // newest first, control characters dropped
  EXPECT_EQ(tokens[0]["current"], true);
  EXPECT_EQ(tokens[1]["device"], "Laptop");
  EXPECT_EQ(tokens[1]["current"], false);
  // The list identifies tokens by id and does not give away their text, so one signed-in device
  // cannot read another's token from it.
  EXPECT_THAT(tokens.dump(), Not(HasSubstr(laptop)));
  const std::string other = sign_up("noah");
  const std::string revoke = R"({"id": )" + std::to_string(tokens[1]["id"].get<std::int64_t>()) + "}";
  // Another account's token gets the answer for an id that is not found, and the laptop's token
  // must still work afterwards.
  EXPECT_EQ(post("/api/account/tokens/revoke", revoke, other).status, 404);  // not noah's
  EXPECT_EQ(get("/api/account/me", laptop).status, 200);
  EXPECT_EQ(post("/api/account/tokens/revoke", revoke, phone).status, 200);
  EXPECT_EQ(get("/api/account/me", laptop).status, 401);
  EXPECT_EQ(get("/api/account/me", phone).status, 200);
  // The id must be a JSON number; digits in a string are refused and not converted.
  EXPECT_EQ(post("/api/account/tokens/revoke", R"({"id": "1"})", phone).status, 400);
  EXPECT_EQ(get("/api/account/tokens").status, 401);
}

// The two refused changes come first and must leave the password alone, or the third request,
// which again gives "password1", would fail. The token that makes the change stays valid while the
// other is revoked.
TEST_F(Account, PasswordChangeSignsOutTheOtherDevices) {
  const std::string first = sign_up("olga");
  const std::string second = sign_in("olga", "password1", "Other");
  EXPECT_EQ(post("/api/account/password", R"({"password": "wrong-one", "new_password": "new words 1"})", first).status, 401);
  EXPECT_EQ(post("/api/account/password", R"({"password": "password1", "new_password": "short"})", first).status, 400);
  EXPECT_EQ(post("/api/account/password", R"({"password": "password1", "new_password": "new words 1"})", first).status, 200);
  EXPECT_EQ(get("/api/account/me", first).status, 200);
  EXPECT_EQ(get("/api/account/me", second).status, 401);
  EXPECT_EQ(post("/api/account/signin", credentials("olga", "password1")).status, 401);
  EXPECT_EQ(post("/api/account/signin", credentials("olga", "new words 1")).status, 200);
}

TEST_F(Account, ExportHoldsTheAccountsDataAndNoSecrets) {
  const std::string t = sign_up("pia");
  // The friend must exist as an account before it can be added by name.
  sign_up("quinn");
  ASSERT_EQ(post("/api/friends/add", R"({"username": "quinn"})", t).status, 200);
  // The bytes open with the signature of a ZIP entry, and the rest is filler, so this is no
  // complete archive.
  const std::string zip = "PK\x03\x04" + std::string(30, 'z');
  const std::string data = R"({"data": "data:application/zip;base64,)" + util::base64_encode(zip) + R"("})";
  ASSERT_EQ(post("/api/cloudsave/cs-snes-1", data, t).status, 200);
  // The same key and content a second time: the export must show one save with two versions, so
  // equal uploads are not merged.
  ASSERT_EQ(post("/api/cloudsave/cs-snes-1", data, t).status, 200);
  const auto reply = get("/api/account/export", t);
  ASSERT_EQ(reply.status, 200);
  const Json body = json_of(reply);
  EXPECT_EQ(body["user"]["username"], "pia");
  EXPECT_GT(body["user"]["created"].get<std::int64_t>(), 1700000000);
  EXPECT_EQ(body["friends"], Json::array({"quinn"}));
  ASSERT_EQ(body["cloud_saves"].size(), 1u);
  EXPECT_EQ(body["cloud_saves"][0]["key"], "cs-snes-1");
  EXPECT_EQ(body["cloud_saves"][0]["versions"].size(), 2u);
  EXPECT_EQ(body["devices"].size(), 1u);
  // Stored password hashes begin with this word, so finding it in the reply would mean the hash
  // was exported.
  EXPECT_THAT(reply.body, Not(HasSubstr("pbkdf2")));
  EXPECT_THAT(reply.body, Not(HasSubstr(t)));
  EXPECT_THAT(reply.body, Not(HasSubstr("blob")));
}

TEST_F(Account, DeletionRemovesTheAccountItsSavesAndItsPlaceInFriendLists) {
  const std::string t = sign_up("rosa");
  const std::string friend_token = sign_up("sam");
  befriend(t, "rosa", friend_token, "sam");
  const std::string zip = "PK\x03\x04" + std::string(30, 'z');
  ASSERT_EQ(post("/api/cloudsave/cs-x-1",
                 R"({"data": "data:application/zip;base64,)" + util::base64_encode(zip) + R"("})", t).status, 200);
  // Asked before the deletion, because the lookup needs a token that still works.
  const auto id = user_id(t);
  const auto folder = data_dir() / "saves" / std::to_string(id);
  // Shows that the upload reached this folder. Without it, the check for an empty folder after the
  // deletion would also pass for a wrong path.
  ASSERT_FALSE(std::filesystem::is_empty(folder));

  // A wrong password and a missing one must both leave the account in place, so that the third
  // request still finds it.
  EXPECT_EQ(post("/api/account/delete", R"({"password": "wrong-one"})", t).status, 401);
  EXPECT_EQ(post("/api/account/delete", "{}", t).status, 400);
  EXPECT_EQ(post("/api/account/delete", R"({"password": "password1"})", t).status, 200);
  EXPECT_EQ(get("/api/account/me", t).status, 401);
  EXPECT_EQ(post("/api/account/signin", credentials("rosa", "password1")).status, 401);
  // Either outcome is accepted. The existence test comes first because is_empty throws on a
  // missing path.
  EXPECT_TRUE(!std::filesystem::exists(folder) || std::filesystem::is_empty(folder));
  EXPECT_EQ(json_of(get("/api/friends", friend_token))["friends"], Json::array());
  sign_up("rosa");  // the name is free again
}

TEST_F(Account, LooseInputIsRefused) {
  const std::string t = sign_up("tina");
  const struct {
    const char* path;
    std::string body;
  } cases[] = {
      {"/api/account/signup", R"({"username": 5, "password": "password1"})"},
      {"/api/account/signup", R"({"username": "uma", "password": "pass\u0000word1"})"},
      {"/api/account/signup", R"({"username": "uma", "password": "password1", "device": {}})"},
      {"/api/account/signin", R"({"username": "tina", "password": ["password1"]})"},
      {"/api/account/signin", R"({"username": "tina", "password": "password1\u0000"})"},
      {"/api/account/signout", R"({"everywhere": "no"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(post(c.path, c.body, t).status, 400) << c.body;
  EXPECT_EQ(get("/api/account/me", t).status, 200);  // "no" did not sign out everywhere
}

// ---- what the account's saves may take, and how they lie on the disk

class Quota : public MasterFixture {
 protected:
  void tune(master::Options& o) override {
    // Three keys and 20480 bytes, which is five blocks of 4096.
    o.limits.max_save_keys = 3;
    o.limits.max_account_bytes = 5 * 4096;
    // an upload cut short by a crash before this start
    const auto part = o.data_dir / "saves" / "1" / "0123456789abcdef.zip.part";
    // An ofstream does not create missing folders, so without this the leftover file would
    // silently not be written.
    std::filesystem::create_directories(part.parent_path());
    std::ofstream(part) << "half an archive";
  }
};

// The archive is 4 + 18 = 22 bytes long, far less than one disk block.
std::string tiny_save() {
  return R"({"data": "data:application/zip;base64,)" +
         util::base64_encode("PK\x03\x04" + std::string(18, 'z')) + R"("})";
}

TEST_F(Quota, KeysAndDiskBlocksAreCounted) {
  const std::string t = sign_up("vera");
  for (int i = 0; i < 3; ++i)
    ASSERT_EQ(post("/api/cloudsave/key" + std::to_string(i), tiny_save(), t).status, 200) << i;
  // Only three of the five blocks are in use, so a fourth would fit; it is the number of keys that
  // refuses this one.
  const auto keys = post("/api/cloudsave/key3", tiny_save(), t);
  EXPECT_EQ(keys.status, 413);
  EXPECT_THAT(util::text_member(json_of(keys), "error"), HasSubstr("too many cloud saves"));
  // 22 bytes take a 4 KiB block each: two more versions fit in five blocks, a third does not
  EXPECT_EQ(post("/api/cloudsave/key0", tiny_save(), t).status, 200);
  EXPECT_EQ(post("/api/cloudsave/key0", tiny_save(), t).status, 200);
  // A sixth block would make 24576 bytes against 20480. Both refusals use status 413, so the error
  // text tells them apart.
  const auto full = post("/api/cloudsave/key0", tiny_save(), t);
  EXPECT_EQ(full.status, 413);
  EXPECT_THAT(util::text_member(json_of(full), "error"), HasSubstr("full"));
}

// The mask drops the file type and keeps the permission bits. The struct starts zeroed, so after a
// failed stat the result is 0 and the caller's comparison fails too.
mode_t mode_of(const std::filesystem::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 0777;
}

TEST_F(Quota, TheDatabaseAndTheSavesAreTheServersAloneAndHalfUploadsAreGone) {
  // Written by tune(), this file must be gone by the time the test body runs.
  EXPECT_FALSE(std::filesystem::exists(data_dir() / "saves" / "1" / "0123456789abcdef.zip.part"));
  const std::string t = sign_up("wren");
  ASSERT_EQ(post("/api/cloudsave/key0", tiny_save(), t).status, 200);
  EXPECT_EQ(mode_of(data_dir() / "master.db"), 0600u);
  EXPECT_EQ(mode_of(data_dir() / "saves"), 0700u);
  // The folder is named by the user id, so it can be found only after the sign-up.
  const auto folder = data_dir() / "saves" / std::to_string(user_id(t));
  EXPECT_EQ(mode_of(folder), 0700u);
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    EXPECT_EQ(mode_of(entry.path()), 0600u) << entry.path();
}

}  // namespace
}  // namespace lumetra::testing
