// Sign-up, sign-in, the user record, tokens and their revocation, and the limits on guessing.
#include <gmock/gmock.h>
#include <nlohmann/json.hpp>

#include "master_fixture.hpp"
#include "util/json_access.hpp"

namespace lumetra::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Signs accounts up, in and out over HTTP and checks the replies, the life of the tokens and what
// the database files contain. The failure limit is set to three, low enough to reach in one test,
// so the other tests must stay below three wrong passwords for a name. Tokens from sign-up and
// sign-in are passed to later requests, where 200 or 401 shows whether they are still valid. A
// second fixture lowers the sign-up limit instead.
class Accounts : public MasterFixture {
 protected:
  void tune(master::Options& o) override {
    o.limits.signin_failures = 3;
    // Ten minutes, far longer than a test runs, so no failure expires between the guesses and the
    // last attempt.
    o.limits.signin_window_s = 600;
  }
};

TEST_F(Accounts, SignUpSignInAndTheUserRecord) {
  const auto up = post("/api/account/signup", R"({"username": "Alice", "password": "correct horse"})");
  ASSERT_EQ(up.status, 200) << up.body;
  const Json body = json_of(up);
  EXPECT_TRUE(body["ok"].get<bool>());
  EXPECT_EQ(body["user"]["username"], "Alice");
  const std::string token = body["token"];
  EXPECT_GE(token.size(), 40u);

  const auto me = json_of(get("/api/account/me", token));
  EXPECT_EQ(me["user"]["username"], "Alice");
  EXPECT_EQ(me["user"]["id"], body["user"]["id"]);

  // names compare without case at sign-in; each sign-in gives a new token
  const auto in = post("/api/account/signin", R"({"username": "alice", "password": "correct horse"})");
  ASSERT_EQ(in.status, 200) << in.body;
  const std::string second = json_of(in)["token"];
  EXPECT_NE(second, token);
  // Signing in as "alice" does not change the record: the name keeps the spelling used at sign-up.
  EXPECT_EQ(json_of(get("/api/account/me", second))["user"]["username"], "Alice");
}

TEST_F(Accounts, SignUpRefusesBadInput) {
  // Needed for the last case, where "TAKEN" is well formed and clashes only because names compare
  // without case.
  sign_up("taken");
  // Each error is a part of the expected message, not the whole text. A missing password gives the
  // same message as one that is too short.
  const struct {
    const char* body;
    int status;
    const char* error;
  } cases[] = {
      {"{not json", 400, "malformed JSON"},
      {"[1, 2]", 400, "malformed JSON"},
      {R"({"username": "ab", "password": "password1"})", 400, "3 to 32"},
      {R"({"username": "has space", "password": "password1"})", 400, "only letters"},
      {R"({"username": "../etc", "password": "password1"})", 400, "only letters"},
      {R"({"username": "bob", "password": "short"})", 400, "at least 8"},
      {R"({"username": "bob"})", 400, "at least 8"},
      {R"({"username": "TAKEN", "password": "password1"})", 409, "taken"},
  };
  for (const auto& c : cases) {
    const auto reply = post("/api/account/signup", c.body);
    EXPECT_EQ(reply.status, c.status) << c.body;
    EXPECT_THAT(util::text_member(json_of(reply), "error"), HasSubstr(c.error)) << c.body;
  }
}

TEST_F(Accounts, PasswordsAreStoredHashedAndTokensAsDigests) {
  const std::string token = sign_up("carol", "very secret words");
  // WAL mode: the rows may still sit in the log beside the database
  std::string stored;
  for (const char* name : {"master.db", "master.db-wal"})
    stored += read_file(data_dir() / name);
  // Must hold before the checks for absence mean anything: if the row were not in the text read,
  // the password and the token would be missing from it for the wrong reason.
  ASSERT_THAT(stored, HasSubstr("carol"));
  EXPECT_THAT(stored, HasSubstr("pbkdf2-sha256$"));
  EXPECT_THAT(stored, Not(HasSubstr("very secret words")));
  EXPECT_THAT(stored, Not(HasSubstr(token)));
  // A SQLite file starts with this text of 15 characters followed by a NUL, which the comparison
  // leaves out.
  EXPECT_EQ(read_file(data_dir() / "master.db").substr(0, 15), "SQLite format 3");
}

// A wrong password and an unknown name get the same status and the same text, so the reply does
// not tell which names exist. A missing password is a malformed request and gets 400 instead.
TEST_F(Accounts, WrongCredentialsAndUnknownTokens) {
  sign_up("dave");
  for (const char* body : {R"({"username": "dave", "password": "wrong-password"})",
                           R"({"username": "nobody", "password": "password1"})"}) {
    const auto reply = post("/api/account/signin", body);
    EXPECT_EQ(reply.status, 401);
    EXPECT_EQ(util::text_member(json_of(reply), "error"), "wrong user name or password");
  }
  EXPECT_EQ(post("/api/account/signin", R"({"username": "dave"})").status, 400);
  // An empty token, a short one and a long one with the same prefix are all refused, on a GET and
  // on a POST route alike.
  for (const char* token : {"", "lmt_doesnotexist", "lmt_0000000000000000000000000000000000000000000000000000000000000000"}) {
    EXPECT_EQ(get("/api/account/me", token).status, 401) << token;
    EXPECT_EQ(post("/api/netplay/heartbeat", "{}", token).status, 401) << token;
  }
  // The header is present but uses another scheme than the bearer tokens, and is refused in the
  // same way.
  EXPECT_EQ(client().get("/api/account/me", {{"Authorization", "Basic ZGF2ZTpwYXNz"}}).status, 401);
}

// The first sign-out ends only the token that asked for it. The one with "everywhere" is sent with
// the second token and ends the third as well.
TEST_F(Accounts, SignOutRevokesOneTokenOrAll) {
  const std::string first = sign_up("erin");
  const std::string second = util::text_member(
      json_of(post("/api/account/signin", R"({"username": "erin", "password": "password1"})")), "token");
  const std::string third = util::text_member(
      json_of(post("/api/account/signin", R"({"username": "erin", "password": "password1"})")), "token");
  EXPECT_EQ(post("/api/account/signout", "{}", first).status, 200);
  EXPECT_EQ(get("/api/account/me", first).status, 401);
  EXPECT_EQ(get("/api/account/me", second).status, 200);
  EXPECT_EQ(post("/api/account/signout", R"({"everywhere": true})", second).status, 200);
  EXPECT_EQ(get("/api/account/me", second).status, 401);
  EXPECT_EQ(get("/api/account/me", third).status, 401);
  // Signing out needs a valid token itself, so a token that is already revoked gets 401.
  EXPECT_EQ(post("/api/account/signout", "{}", third).status, 401);
}

TEST_F(Accounts, FailedSignInsAreLimitedPerName) {
  sign_up("frank");
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(post("/api/account/signin", R"({"username": "frank", "password": "guess0000"})").status, 401);
  // now even the right password waits for the window to pass
  const auto locked = post("/api/account/signin", R"({"username": "Frank", "password": "password1"})");
  EXPECT_EQ(locked.status, 429);
  EXPECT_THAT(util::text_member(json_of(locked), "error"), HasSubstr("too many"));
}

class SignUps : public MasterFixture {
 protected:
  void tune(master::Options& o) override { o.limits.signups_per_hour = 2; }
};

TEST_F(SignUps, NewAccountsAreLimitedPerAddress) {
  sign_up("one");
  sign_up("two");
  // The name is free and the password long enough, so only the two earlier sign-ups from the same
  // address can cause the refusal.
  EXPECT_EQ(post("/api/account/signup", R"({"username": "three", "password": "password1"})").status, 429);
}

}  // namespace
}  // namespace lumetra::testing
