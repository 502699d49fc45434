// The operator's toolkit, against the real lumetra-master program and its data folder: the
// schema versions of master.db, closed sign-up by invitation, `lumetra-master admin` on a
// running server, /metrics on a listener of its own, a log without client addresses, the
// online backup and its restore, and the systemd unit.
#include <gmock/gmock.h>
#include <sqlite3.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "master/accounts.hpp"
#include "master/migrations.hpp"
#include "master/options.hpp"
#include "master_fixture.hpp"
#include "platform/process.hpp"
#include "support/server_fixture.hpp"
#include "support/temp_dir.hpp"
#include "util/base64.hpp"
#include "util/json_access.hpp"
#include "util/json_text.hpp"

namespace lumetra::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using std::chrono::milliseconds;

// Empty when the variable is not set; the tests that need the program skip themselves on that.
std::string master_binary() {
  const char* path = std::getenv("LUMETRA_MASTER_BINARY");
  return path ? path : "";
}

int free_udp_port() {
  std::string error;
  const auto s = platform::udp_bind("127.0.0.1", 0, error);
  std::string ip;
  int port = 0;
  platform::local_address(s, ip, port);
  // Closed again at once, because the server under test has to bind the number itself.
  platform::close_socket(s);
  return port;
}

// A SQLite connection of the test's own, for looking into (or preparing) a data folder.
class Sql {
 public:
  explicit Sql(const fs::path& path) {
    EXPECT_EQ(sqlite3_open(path.string().c_str(), &db_), SQLITE_OK);
    // A running server may hold a lock on the same master.db; wait up to five seconds for it
    // instead of failing with SQLITE_BUSY.
    sqlite3_busy_timeout(db_, 5000);
  }
  ~Sql() { sqlite3_close(db_); }
  void exec(const std::string& sql) {
    char* message = nullptr;
    EXPECT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message), SQLITE_OK)
        << (message ? message : "") << " in " << sql;
    // sqlite3_free takes null, which message still is when no error was reported.
    sqlite3_free(message);
  }
  // The first column of the first row, as text ("" when none).
  std::string value(const std::string& sql) {
    sqlite3_stmt* stmt = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK) << sql;
    std::string out;
    // sqlite3_column_text gives null for an SQL NULL, which must not reach the std::string; out
    // then stays "".
    if (sqlite3_step(stmt) == SQLITE_ROW && sqlite3_column_text(stmt, 0))
      out = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
    // Before the destructor runs: sqlite3_close refuses to close a connection that still has
    // unfinalized statements.
    sqlite3_finalize(stmt);
    return out;
  }
  sqlite3* get() { return db_; }

 private:
  sqlite3* db_ = nullptr;
};

// How one command ended. code stays -1 when the program could not be spawned, so it matches none
// of the exit codes the tests expect.
struct Ran {
  int code = -1;
  std::string out;
  std::string err;
};

// The program on a data folder of its own: the server (started and stopped by the test) and
// its commands.
class Operator : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp keeps the test body from running. TearDown still runs, and stop() returns at
    // once as server_ is null.
    if (master_binary().empty()) GTEST_SKIP() << "LUMETRA_MASTER_BINARY not set";
  }
  void TearDown() override { stop(); }

  fs::path data() const { return temp_.path() / "data"; }
  fs::path log_path() const { return temp_.path() / "master.log"; }

  // Starts the server on data() (or folder) and waits until it answers.
  void start(std::vector<std::string> extra = {}, const fs::path& folder = {}) {
    // A new port for each start; client() reads http_ on every call and so follows a restart.
    http_ = free_port();
    // The shell is there only for the redirection. The binary is $0 and the options are $@, so
    // they need no quoting, and exec puts the server in the shell's place, so terminate() reaches
    // the server itself. The log is appended to: a second start in one test keeps the lines of the
    // first.
    std::vector<std::string> argv{"/bin/sh", "-c",
                                  "exec \"$0\" \"$@\" 2>>\"" + log_path().string() + "\"",
                                  master_binary(), "--data", (folder.empty() ? data() : folder).string(),
                                  "--bind", "127.0.0.1", "--http-port", std::to_string(http_),
                                  "--udp-port", std::to_string(free_udp_port()), "--limit",
                                  "pbkdf2_iterations=1000"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    const auto spawned = platform::spawn(argv);
    ASSERT_TRUE(spawned.process) << spawned.error;
    server_ = spawned.process;
    // Up to 200 tries with 50 ms between them, about ten seconds. A server that has already exited
    // ends the wait early, and the check below then shows its log.
    for (int i = 0; i < 200 && client().get("/api/health").status != 200; ++i) {
      if (!server_->running()) break;
      std::this_thread::sleep_for(milliseconds(50));
    }
    ASSERT_EQ(client().get("/api/health").status, 200) << read_file(log_path());
  }

  void stop() {
    // Tests may call stop() themselves; the reset below makes the call from TearDown a no-op then.
    if (!server_) return;
    server_->terminate();
    // Once the process has ended, its log is complete and its data folder is no longer written to.
    server_->wait();
    server_.reset();
  }

  // `lumetra-master args...` to its end, with input on standard input.
  Ran run(const std::vector<std::string>& args, const std::string& input = "") {
    // A numbered folder per run, so that a later command does not overwrite the files of an
    // earlier one.
    const auto dir = temp_.path() / ("run" + std::to_string(++runs_));
    fs::create_directories(dir);
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the shell opens it.
    std::ofstream(dir / "in") << input;
    // Same use of $0 and $@ as in start(). Output and errors go to separate files because some
    // tests take standard output as the bare result, such as an invitation code.
    std::vector<std::string> argv{"/bin/sh", "-c",
                                  "exec \"$0\" \"$@\" <\"" + (dir / "in").string() + "\" >\"" +
                                      (dir / "out").string() + "\" 2>\"" + (dir / "err").string() + "\"",
                                  master_binary()};
    argv.insert(argv.end(), args.begin(), args.end());
    const auto spawned = platform::spawn(argv);
    EXPECT_TRUE(spawned.process) << spawned.error;
    Ran ran;
    if (!spawned.process) return ran;
    // a command that should have ended (or a server that should have refused to start)
    if (!spawned.process->wait_for(milliseconds(60000))) {
      // The wait() below then still returns, so a hanging command fails the test instead of
      // blocking it.
      spawned.process->kill();
      ADD_FAILURE() << "still running after a minute";
    }
    ran.code = spawned.process->wait();
    ran.out = read_file(dir / "out");
    ran.err = read_file(dir / "err");
    return ran;
  }
  Ran admin(std::vector<std::string> args, const std::string& input = "") {
    // Put in front of the caller's words: admin({"ban", "alice"}) runs `admin --data <data()> ban
    // alice`.
    args.insert(args.begin(), {"admin", "--data", data().string()});
    return run(args, input);
  }
  // One new invitation code.
  std::string invite() {
    const auto ran = admin({"invite"});
    EXPECT_EQ(ran.code, 0) << ran.err;
    // The trailing newline has to go, as the tests compare the code with a pattern and send it
    // back in a sign-up.
    std::string code = ran.out;
    while (!code.empty() && code.back() == '\n') code.pop_back();
    return code;
  }

  HttpClient client() const { return HttpClient(http_); }
  HttpReply signup(const std::string& name, const std::string& invitation = "",
                   const std::string& password = "password1") {
    Json body = Json::object();
    body["username"] = name;
    body["password"] = password;
    // Left out altogether when empty, so that the server sees a request without an invitation, not
    // one with an empty code.
    if (!invitation.empty()) body["invitation"] = invitation;
    return client().post("/api/account/signup", util::dumps_api(body));
  }
  HttpReply signin(const std::string& name, const std::string& password = "password1") {
    return client().post("/api/account/signin",
                         R"({"username": ")" + name + R"(", "password": ")" + password + R"("})");
  }
  std::string token_of(const HttpReply& reply) {
    EXPECT_EQ(reply.status, 200) << reply.body;
    return util::text_member(json_of(reply), "token");
  }
  HttpReply get(const std::string& path, const std::string& token) {
    return client().get(path, {{"Authorization", "Bearer " + token}});
  }
  HttpReply post(const std::string& path, const std::string& body, const std::string& token) {
    return client().post(path, body, "application/json", {{"Authorization", "Bearer " + token}});
  }
  // Uploads bytes (a ZIP's first two bytes and then text) as the newest version of key.
  HttpReply upload(const std::string& token, const std::string& key, const std::string& text) {
    // With "first" as text this makes 2 + 5 + 24 = 31 bytes. Tests that download a save again
    // rebuild the same string to compare.
    const std::string bytes = "PK" + text + std::string(24, '.');
    return post("/api/cloudsave/" + key,
                R"({"data": "data:application/zip;base64,)" + util::base64_encode(bytes) + R"("})",
                token);
  }

  TempDir temp_;
  int http_ = 0;
  // Null whenever no server of this test is running; stop() relies on that.
  platform::ProcessPtr server_;
  int runs_ = 0;
};

// ---- schema versions

// master.db as lumetra-master made it before it kept schema versions.
const char* const kUnversionedSchema = R"sql(
CREATE TABLE users (id INTEGER PRIMARY KEY AUTOINCREMENT,
  username TEXT NOT NULL UNIQUE COLLATE NOCASE, password_hash TEXT NOT NULL, created INTEGER NOT NULL);
CREATE TABLE tokens (digest TEXT PRIMARY KEY, user_id INTEGER NOT NULL REFERENCES users(id),
  created INTEGER NOT NULL, last_used INTEGER NOT NULL);
CREATE INDEX tokens_user ON tokens(user_id);
CREATE TABLE friends (user_id INTEGER NOT NULL REFERENCES users(id),
  friend_id INTEGER NOT NULL REFERENCES users(id),
  added INTEGER NOT NULL DEFAULT (strftime('%s','now')), PRIMARY KEY (user_id, friend_id));
CREATE INDEX friends_back ON friends(friend_id);
CREATE TABLE save_versions (user_id INTEGER NOT NULL REFERENCES users(id), save_key TEXT NOT NULL,
  version INTEGER NOT NULL, updated INTEGER NOT NULL, size INTEGER NOT NULL, blob TEXT NOT NULL,
  PRIMARY KEY (user_id, save_key, version));
)sql";

TEST_F(Operator, ADatabaseFromBeforeVersionsIsCarriedForwardWithItsAccountsAndSaves) {
  // Folder "1" belongs to user id 1, the id the first row of the empty users table gets below.
  fs::create_directories(data() / "saves" / "1");
  {
    // In a block of its own, so that this connection is closed before the server opens the file.
    Sql old(data() / "master.db");
    old.exec("PRAGMA journal_mode=WAL");
    old.exec(kUnversionedSchema);
    // Hashed with 1000 iterations, the same number start() passes to the server.
    old.exec("INSERT INTO users(username, password_hash, created) VALUES('veteran', '" +
             master::hash_password("password1", 1000) + "', 1700000000)");
    // The row has to fit the file written below: 26 is the size of "PK" and 24 letters, and the
    // last column is the archive's path below saves/.
    old.exec("INSERT INTO save_versions VALUES(1, 'cs-snes-mario', 1, 1700000100, 26, '1/00ff.zip')");
  }
  std::ofstream(data() / "saves" / "1" / "00ff.zip", std::ios::binary) << "PK" << std::string(24, 'x');

  start();
  // Equal to the newest version this build knows: the start has carried the database all the way
  // forward.
  EXPECT_EQ(Sql(data() / "master.db").value("PRAGMA user_version"),
            std::to_string(master::schema_version()));
  const std::string token = token_of(signin("veteran"));
  const auto versions = json_of(get("/api/cloudsave/cs-snes-mario/versions", token));
  ASSERT_EQ(versions["versions"].size(), 1u);
  // The old archive comes back byte for byte, through a row that was written before the migration.
  EXPECT_EQ(get("/api/cloudsave/cs-snes-mario", token).body, "PK" + std::string(24, 'x'));
  EXPECT_THAT(admin({"accounts"}).out, HasSubstr("veteran"));
}

TEST_F(Operator, ADatabaseOfANewerVersionIsRefusedUntouched) {
  fs::create_directories(data());
  {
    Sql newer(data() / "master.db");
    newer.exec(kUnversionedSchema);
    // Only the version number is out of the ordinary; the tables are ones the program can read. A
    // refusal can therefore only come from the version check.
    newer.exec("PRAGMA user_version = 999");
  }
  // Through run() and not start(), as the server is expected to exit by itself; if it kept
  // serving, run() would kill it after a minute and report a failure.
  const auto ran = run({"--data", data().string(), "--bind", "127.0.0.1", "--http-port",
                        std::to_string(free_port()), "--udp-port", std::to_string(free_udp_port())});
  EXPECT_EQ(ran.code, 1);
  EXPECT_THAT(ran.err, HasSubstr("schema version 999, newer than this lumetra-master knows"));
  // The admin commands have to refuse the same database, not only the server.
  EXPECT_EQ(admin({"accounts"}).code, 1);
  // Still 999 after both attempts: neither of them stamped its own version on the file.
  EXPECT_EQ(Sql(data() / "master.db").value("PRAGMA user_version"), "999");
}

// The list of steps itself: a new step runs once on an existing database, a failing one
// leaves the database as it was.
TEST(MasterMigrations, RunNewStepsOnceAndAllOrNothing) {
  TempDir temp;
  Sql db(temp.path() / "m.db");
  // A list of the test's own, so that the outcome does not depend on the steps of the real schema.
  std::vector<master::Migration> steps = {{1, "CREATE TABLE a(x);"}};
  master::migrate(db.get(), steps);
  EXPECT_EQ(master::database_version(db.get()), 1);

  // The list now holds steps 1 and 2 while the database is at 1. Running step 1 again would fail,
  // as table a exists.
  steps.push_back({2, "CREATE TABLE b(y);"});
  master::migrate(db.get(), steps);
  master::migrate(db.get(), steps);  // nothing left to do: no "table b already exists"
  EXPECT_EQ(master::database_version(db.get()), 2);

  // Two valid statements stand before the failing one, so the step has something to undo. The
  // checks below look for each: table c and column z must both be gone, and the version must still
  // be 2.
  steps.push_back({3, "ALTER TABLE a ADD COLUMN z; CREATE TABLE c(w); SELECT no_such_function();"});
  EXPECT_THROW(master::migrate(db.get(), steps), std::runtime_error);
  EXPECT_EQ(master::database_version(db.get()), 2);
  EXPECT_EQ(db.value("SELECT COUNT(*) FROM sqlite_master WHERE name='c'"), "0");
  EXPECT_EQ(db.value("SELECT COUNT(*) FROM pragma_table_info('a') WHERE name='z'"), "0");

  // the schema in use starts with today's tables as version 1, and versions only go up
  const auto& list = master::migrations();
  ASSERT_FALSE(list.empty());
  EXPECT_EQ(list.front().version, 1);
  // Together with the 1 at the front this makes the versions 1, 2, 3 and so on, without gaps or
  // repeats. A new step has to take the next number.
  for (std::size_t i = 1; i < list.size(); ++i) EXPECT_EQ(list[i].version, list[i - 1].version + 1);
}

// ---- closed sign-up

TEST_F(Operator, SignUpNeedsAnInvitationThatWorksOnceAndOnlyUntilItExpires) {
  // No --open-signup here, so sign-up is closed.
  start();
  // without a code: refused before any account is made, and the client is told to ask for one
  auto refused = signup("stranger");
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(json_of(refused)["invitation_required"], true);
  // The right shape but never issued: it is refused like a missing code.
  EXPECT_EQ(signup("stranger", "0000-0000-0000-0000").status, 403);

  const std::string code = invite();
  EXPECT_TRUE(std::regex_match(code, std::regex("[0-9a-f]{4}(-[0-9a-f]{4}){3}"))) << code;
  // a name that is taken does not use the code up
  ASSERT_EQ(signup("alice", invite()).status, 200);
  // Names clash whatever their case, hence 409 and not 200. The same code then has to work for bob
  // below, which shows that the failed attempt did not spend it.
  EXPECT_EQ(signup("ALICE", code).status, 409);
  // typed in capitals without dashes, it is the same code
  std::string typed;
  // The cast to unsigned char is needed because std::toupper is undefined for negative values
  // other than EOF.
  for (const char c : code)
    if (c != '-') typed += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const auto made = signup("bob", typed);
  ASSERT_EQ(made.status, 200) << made.body;
  EXPECT_EQ(get("/api/account/me", token_of(made)).status, 200);
  // Bob used the code in its typed form; the printed form must count as spent too.
  const auto again = signup("carol", code);
  EXPECT_EQ(again.status, 403);
  EXPECT_THAT(again.body, HasSubstr("unknown, used or expired"));

  const std::string late = invite();
  // Moves the expiry of all invitations one second into the past, which spares the test a real
  // wait. The server is running meanwhile and has to notice the change in its database.
  Sql(data() / "master.db").exec("UPDATE invitations SET expires = strftime('%s','now') - 1");
  EXPECT_EQ(signup("carol", late).status, 403);
  // 401 and not 200: none of the refused sign-ups left a carol account behind.
  EXPECT_EQ(signin("carol").status, 401);
}

TEST_F(Operator, OpenSignUpNeedsNoInvitation) {
  start({"--open-signup"});
  EXPECT_EQ(signup("anyone").status, 200);
}

// ---- admin on a running server

TEST_F(Operator, AdminCommandsTakeEffectOnTheRunningServer) {
  start({"--open-signup"});
  const std::string alice = token_of(signup("alice"));
  // Bob stays untouched by the commands below; his friend list later shows whether deleting alice
  // reached other accounts.
  const std::string bob = token_of(signup("bob"));
  ASSERT_EQ(post("/api/friends/add", R"({"username": "alice"})", bob).status, 200);
  ASSERT_EQ(upload(alice, "cs-snes-zelda", "first").status, 200);
  ASSERT_EQ(upload(alice, "cs-snes-zelda", "second").status, 200);

  const auto list = admin({"accounts"});
  ASSERT_EQ(list.code, 0) << list.err;
  // The leading \n asks for a line above the row. Alice has id 1 as the first to sign up, and "no"
  // is the column that must read "yes" once she is banned below.
  EXPECT_TRUE(std::regex_search(list.out, std::regex(R"(\n1 +alice +\S+ \S+ +no +1 +\S+ \S+ +\d+\n)"))) << list.out;
  EXPECT_THAT(list.out, HasSubstr("bob"));

  // ban: the token stops working at once, sign-in is refused; unban lets the account back in
  ASSERT_EQ(admin({"ban", "Alice"}).code, 0);
  EXPECT_EQ(get("/api/account/me", alice).status, 401);
  // 403 tells a ban from a wrong password, which gives 401 further down.
  EXPECT_EQ(signin("alice").status, 403);
  EXPECT_THAT(admin({"accounts"}).out, HasSubstr("yes"));
  ASSERT_EQ(admin({"unban", "alice"}).code, 0);
  std::string again = token_of(signin("alice"));

  // revoke-tokens signs out every device
  ASSERT_EQ(admin({"revoke-tokens", "alice"}).code, 0);
  EXPECT_EQ(get("/api/account/me", again).status, 401);

  // reset-password: a printed random one, or one from standard input
  auto reset = admin({"reset-password", "alice"});
  ASSERT_EQ(reset.code, 0) << reset.err;
  // The password is the first line of standard output, without its newline.
  std::string fresh = reset.out.substr(0, reset.out.find('\n'));
  EXPECT_GE(fresh.size(), 12u);
  // signin() without a password tries "password1", which the reset has replaced.
  EXPECT_EQ(signin("alice").status, 401);
  again = token_of(signin("alice", fresh));
  reset = admin({"reset-password", "alice", "--stdin"}, "chosen-password\n");
  ASSERT_EQ(reset.code, 0) << reset.err;
  // A password the operator typed is not printed back.
  EXPECT_EQ(reset.out, "");
  // This token was issued before the second reset, so a reset signs out existing sessions as well.
  EXPECT_EQ(get("/api/account/me", again).status, 401);
  EXPECT_EQ(signin("alice", fresh).status, 401);
  again = token_of(signin("alice", "chosen-password"));
  // Too short a password is refused with 1, the code of a command that was understood but failed.
  EXPECT_EQ(admin({"reset-password", "alice", "--stdin"}, "short\n").code, 1);

  // delete: the account, its archives, its place on others' friend lists
  const std::int64_t id = json_of(get("/api/account/me", again))["user"]["id"].get<std::int64_t>();
  // The id has to be read before the deletion, since the token stops working with it; the folder
  // below saves/ is named after it.
  ASSERT_TRUE(fs::exists(data() / "saves" / std::to_string(id)));
  const auto deleted = admin({"delete", "alice"});
  ASSERT_EQ(deleted.code, 0) << deleted.err;
  // Two archives for one save key: "first" and "second" were kept as separate versions.
  EXPECT_THAT(deleted.err, HasSubstr("2 cloud-save archives"));
  EXPECT_FALSE(fs::exists(data() / "saves" / std::to_string(id)));
  EXPECT_EQ(get("/api/account/me", again).status, 401);
  EXPECT_EQ(signin("alice", "chosen-password").status, 401);
  // Bob had added alice at the start, so an empty list means the deletion removed his entry too.
  EXPECT_EQ(json_of(get("/api/friends", bob))["friends"].size(), 0u);
  EXPECT_THAT(admin({"accounts"}).out, Not(HasSubstr("alice")));
  // The name is no longer known, so a second deletion fails instead of passing silently.
  EXPECT_EQ(admin({"delete", "alice"}).code, 1);
  // the name is free again
  EXPECT_EQ(signup("alice").status, 200);
  EXPECT_EQ(Sql(data() / "master.db").value("PRAGMA integrity_check"), "ok");
}

TEST_F(Operator, AdminRefusesABadCommandLine) {
  fs::create_directories(data());
  // Exit code 2 is for a command line that is wrong in itself, 1 for a correct one that fails on
  // the data folder, 0 for help. The folder exists but is empty, so the rows with 1 fail for want
  // of a database and not of a folder.
  const struct {
    std::vector<std::string> args;
    int code;
  } cases[] = {
      {{"admin"}, 2},
      {{"admin", "accounts"}, 2},                                   // no --data
      {{"admin", "--data", data().string()}, 2},                    // no command
      {{"admin", "--data", data().string(), "frobnicate"}, 2},
      {{"admin", "--data", data().string(), "ban"}, 2},             // no name
      {{"admin", "--data", data().string(), "invite", "--days", "0"}, 2},
      {{"admin", "--data", data().string(), "accounts"}, 1},        // no master.db there
      {{"admin", "--help"}, 0},
      {{"backup", "--data", data().string()}, 2},                   // no --to
      {{"backup", "--data", data().string(), "--to", (temp_.path() / "b").string()}, 1},
  };
  for (const auto& c : cases) {
    const auto ran = run(c.args);
    std::string line;
    // The joined arguments tell which row failed, as all rows share one check.
    for (const auto& a : c.args) line += a + " ";
    EXPECT_EQ(ran.code, c.code) << line << "\n" << ran.err;
  }
  // a command refused for lack of a database never makes one
  EXPECT_FALSE(fs::exists(data() / "master.db"));
}

// ---- metrics and the log

std::string scrape(int port) {
  return HttpClient(port).get("/metrics").body;
}

TEST_F(Operator, MetricsAreOnALoopbackListenerOfTheirOwnAndTheLogHasNoAddresses) {
  const int metrics_port = free_port();
  start({"--open-signup", "--metrics-port", std::to_string(metrics_port)});
  EXPECT_THAT(read_file(log_path()),
              HasSubstr("metrics at http://127.0.0.1:" + std::to_string(metrics_port) + "/metrics"));
  // never on the public port
  EXPECT_EQ(client().get("/metrics").status, 404);

  const std::string host = token_of(signup("host"));
  // The one request meant to be refused; the counter for code 401 is expected to be exactly 1
  // below.
  EXPECT_EQ(get("/api/account/me", "lmt_nothing").status, 401);
  const std::string mate = token_of(signup("mate"));
  ASSERT_EQ(post("/api/friends/add", R"({"username": "mate"})", host).status, 200);
  ASSERT_EQ(post("/api/friends/add", R"({"username": "host"})", mate).status, 200);
  const auto announced = post("/api/netplay/host", R"({"game": "g"})", host);
  ASSERT_EQ(announced.status, 200);
  const Json session = json_of(announced);
  const std::string code = session["code"].get<std::string>();
  const std::int64_t host_id = json_of(get("/api/account/me", host))["user"]["id"].get<std::int64_t>();
  // Asked for after both have added each other. The reply holds mate's own relay ticket, which the
  // JOIN line needs.
  const Json friends_view = json_of(get("/api/netplay/session/" + std::to_string(host_id), mate));
  const auto reply = HttpClient(metrics_port).get("/metrics");
  ASSERT_EQ(reply.status, 200);
  EXPECT_THAT(reply.header("content-type"), HasSubstr("text/plain; version=0.0.4"));
  const std::string text = reply.body;
  EXPECT_THAT(text, HasSubstr("# TYPE lumetra_master_sessions gauge\nlumetra_master_sessions 1\n"));
  EXPECT_THAT(text, HasSubstr("lumetra_master_http_requests_total{code=\"401\"} 1\n"));
  // Three or more, with no exact number: start() polls /api/health a varying number of times, and
  // those replies count as well.
  EXPECT_TRUE(std::regex_search(text, std::regex(R"(lumetra_master_http_requests_total\{code="200"\} ([3-9]|\d\d+)\n)")))
      << text;
  EXPECT_THAT(text, HasSubstr("lumetra_master_hashing_queue 0\n"));
  // The baseline for the byte count at the end of the relayed game.
  EXPECT_THAT(text, HasSubstr("lumetra_master_relayed_bytes_total{relay=\"tcp\"} 0\n"));

  // a relayed game: counted while it runs, its bytes when it ends
  std::string error;
  const auto h = platform::tcp_connect("127.0.0.1", http_, milliseconds(2000), error);
  const auto j = platform::tcp_connect("127.0.0.1", http_, milliseconds(2000), error);
  // The host goes first, and its WAIT is read before the JOIN is sent, so the server is known to
  // hold the session when the joiner arrives.
  MasterFixture::send_text(h, "LUMNP1 HOST " + code + " " + session["ticket"].get<std::string>() + "\n");
  ASSERT_EQ(MasterFixture::read_line(h), "WAIT");
  MasterFixture::send_text(j, "LUMNP1 JOIN " + code + " " + friends_view["ticket"].get<std::string>() + "\n");
  ASSERT_EQ(MasterFixture::read_line(j), "PAIR");
  ASSERT_EQ(MasterFixture::read_line(h), "PAIR");
  EXPECT_THAT(scrape(metrics_port), HasSubstr("lumetra_master_tcp_relays 1\n"));
  // 1000 letters and the LF make 1001 bytes. read_line drops the LF, hence 1000 on the other side,
  // while the counter at the end has to show 1001: the HOST, JOIN and PAIR lines are not part of
  // it.
  MasterFixture::send_text(h, std::string(1000, 'h') + "\n");
  EXPECT_EQ(MasterFixture::read_line(j).size(), 1000u);
  platform::close_socket(h);
  platform::close_socket(j);
  std::string after;
  // The server notices the closed sockets in its own time, so poll for up to about five seconds
  // until the gauge is back at 0. The bytes are added only when the relay ends, so an earlier
  // scrape could miss them.
  for (int i = 0; i < 100; ++i) {
    after = scrape(metrics_port);
    if (after.find("lumetra_master_tcp_relays 0\n") != std::string::npos) break;
    std::this_thread::sleep_for(milliseconds(50));
  }
  EXPECT_THAT(after, HasSubstr("lumetra_master_relayed_bytes_total{relay=\"tcp\"} 1001\n"));

  // the log: requests and the relay, but no client's address (only the server's own, at start)
  stop();
  const std::string log = read_file(log_path());
  EXPECT_THAT(log, HasSubstr(" - POST /api/account/signup 200"));
  // A dash stands where each client's address would be. User 1 is the host, the first account
  // made.
  EXPECT_THAT(log, HasSubstr("tcp relay paired: session of user 1, host -, joiner -"));
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    // Lines with this prefix are the program's own messages, such as the metrics address checked
    // at the top, and may name 127.0.0.1.
    if (line.find("lumetra-master:") == std::string::npos) {
      EXPECT_THAT(line, Not(HasSubstr("127.0.0.1")));
    }
  }
}

TEST_F(Operator, MetricsListenOnlyWhereTheyAreTold) {
  const int metrics_port = free_port();
  start({"--metrics-port", std::to_string(metrics_port), "--metrics-bind", "127.0.0.2"});
  // Status 0 means that no HTTP reply came at all, unlike a 404 from a listener that is there.
  EXPECT_EQ(HttpClient(metrics_port).get("/metrics").status, 0);  // not on 127.0.0.1
  std::string error;
  // A raw socket, as HttpClient is given only a port and cannot be pointed at 127.0.0.2.
  const auto sock = platform::tcp_connect("127.0.0.2", metrics_port, milliseconds(2000), error);
  ASSERT_NE(sock, platform::kNoSocket) << error;
  // With Connection: close the server ends the connection after its reply, so read_until_closed
  // need not sit out its time limit.
  MasterFixture::send_text(sock, "GET /metrics HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_THAT(MasterFixture::read_until_closed(sock), HasSubstr("lumetra_master_sessions 0"));
  platform::close_socket(sock);
}

// ---- backup and restore

TEST_F(Operator, ABackupTakenWhileUploadsRunRestoresToAWorkingServer) {
  // A small limit makes pruning start soon: uploads go to four keys in turn, so cs-psx-0 gets its
  // fourth version at i = 12 and has to drop one.
  start({"--open-signup", "--limit", "kept_versions=3"});
  const std::string alice = token_of(signup("alice"));
  const std::string bob = token_of(signup("bob"));
  ASSERT_EQ(post("/api/friends/add", R"({"username": "bob"})", alice).status, 200);
  ASSERT_EQ(upload(alice, "cs-snes-zelda", "before the backup").status, 200);
  fs::create_directories(data() / "bios" / "flycast");
  std::ofstream(data() / "bios" / "flycast" / "dc_boot.bin") << "bios";

  // uploads keep coming (and old versions keep being pruned) while the backup runs
  std::atomic<bool> done{false};
  // Atomic, as the writer thread counts while this thread reads; done goes the other way.
  std::atomic<int> uploads{0};
  std::thread writer([&] {
    // The cap of 400 ends the thread even if done is never set.
    for (int i = 0; i < 400 && !done; ++i)
      if (upload(bob, "cs-psx-" + std::to_string(i % 4), "upload " + std::to_string(i)).status == 200)
        ++uploads;
  });
  // Waits up to about ten seconds for five finished uploads, so that the backup starts in the
  // middle of the traffic.
  for (int i = 0; i < 1000 && uploads < 5; ++i) std::this_thread::sleep_for(milliseconds(10));
  if (uploads < 5) {
    // FAIL returns from the test, and destroying a thread that was not joined would end the whole
    // process; so stop and join it first.
    done = true;
    writer.join();
    FAIL() << "the uploads did not start";
  }
  const fs::path dest = temp_.path() / "backup";
  const auto ran = run({"backup", "--data", data().string(), "--to", dest.string()});
  // Stopped and joined before the first ASSERT, for the same reason as above.
  done = true;
  writer.join();
  ASSERT_EQ(ran.code, 0) << ran.err;
  EXPECT_THAT(ran.out, HasSubstr("2 accounts"));
  // Mode 0700: the copy holds password hashes and saves, so only its owner may enter the folder.
  EXPECT_EQ(fs::status(dest).permissions() & fs::perms::all, fs::perms::owner_all);
  // into a folder that is not empty: refused
  EXPECT_EQ(run({"backup", "--data", data().string(), "--to", dest.string()}).code, 1);
  // The first server has to end here, as start() below takes over server_ and http_.
  stop();

  // the restore: a server started on (a copy of) the backup folder
  const fs::path restored = temp_.path() / "restored";
  // Serving from a second copy leaves the backup folder as the command wrote it.
  fs::copy(dest, restored, fs::copy_options::recursive);
  EXPECT_EQ(Sql(restored / "master.db").value("PRAGMA integrity_check"), "ok");
  start({}, restored);
  const std::string a = token_of(signin("alice"));
  // The bytes upload() builds: "PK", the text and 24 dots.
  EXPECT_EQ(get("/api/cloudsave/cs-snes-zelda", a).body, "PKbefore the backup" + std::string(24, '.'));
  EXPECT_EQ(json_of(get("/api/friends", a))["friends"][0]["username"], "bob");
  EXPECT_EQ(get("/api/bios/flycast", a).status, 200);
  EXPECT_EQ(json_of(get("/api/bios/flycast", a))["files"].size(), 1u);
  // every version the copy lists has its archive
  const std::string b = token_of(signin("bob"));
  int versions = 0;
  for (int k = 0; k < 4; ++k) {
    const std::string key = "cs-psx-" + std::to_string(k);
    const Json listed = json_of(get("/api/cloudsave/" + key + "/versions", b));
    for (const auto& v : listed["versions"]) {
      ++versions;
      // Fetches each listed version by number. A row copied without its archive, or an archive
      // pruned while the backup ran, would show here as something other than 200.
      const auto fetched = get("/api/cloudsave/" + key + "/versions/" + std::to_string(v["version"].get<int>()), b);
      EXPECT_EQ(fetched.status, 200) << key << " " << fetched.body;
      EXPECT_THAT(fetched.body, ::testing::StartsWith("PKupload "));
    }
  }
  // Guards against an empty loop: at least five uploads had succeeded before the backup began, so
  // bob must have versions in it.
  EXPECT_GE(versions, 1);
}

// ---- the systemd unit

std::map<std::string, std::vector<std::string>> unit_settings(const std::string& text) {
  std::map<std::string, std::vector<std::string>> out;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    // Splits at the first '=' only, so a value may hold more of them: "Environment=A=b" gives the
    // key "Environment" and the value "A=b".
    const auto eq = line.find('=');
    // Section headers are dropped, so equal keys from different sections end up in one list.
    if (line.empty() || line[0] == '#' || line[0] == '[' || eq == std::string::npos) continue;
    // A repeated key adds to its list instead of replacing the value, so the checks below also
    // catch a setting given twice.
    out[line.substr(0, eq)].push_back(line.substr(eq + 1));
  }
  return out;
}

TEST(MasterServiceUnit, IsHardenedFitsTheConnectionCapAndVerifies) {
  const char* source = std::getenv("LUMETRA_SOURCE_DIR");
  ASSERT_TRUE(source);
  const std::string text = read_file(fs::path(source) / "packaging" / "lumetra-master.service");
  // Not const, since operator[] adds an empty list for a missing key; a missing setting then fails
  // its comparison.
  auto s = unit_settings(text);
  EXPECT_EQ(s["User"], std::vector<std::string>{"lumetra-master"});
  EXPECT_EQ(s["NoNewPrivileges"], std::vector<std::string>{"yes"});
  EXPECT_EQ(s["ProtectSystem"], std::vector<std::string>{"strict"});
  EXPECT_EQ(s["PrivateTmp"], std::vector<std::string>{"yes"});
  EXPECT_EQ(s["ProtectHome"], std::vector<std::string>{"yes"});
  ASSERT_EQ(s["ExecStart"].size(), 1u);
  // the data folder is the one folder it may write
  std::smatch data;
  // data points into the string held in s, so that ExecStart entry must stay unchanged while data
  // is in use.
  ASSERT_TRUE(std::regex_search(s["ExecStart"][0], data, std::regex("--data (\\S+)")));
  EXPECT_EQ(s["ReadWritePaths"], std::vector<std::string>{data[1].str()});
  // systemd takes StateDirectory as a name below /var/lib, so only the last part of the data path
  // is compared.
  EXPECT_EQ(s["StateDirectory"], std::vector<std::string>{fs::path(data[1].str()).filename().string()});
  // a descriptor per connection and two more per relayed game's pipe, with room to spare
  ASSERT_EQ(s["LimitNOFILE"].size(), 1u);
  // A relayed game joins two connections and adds two descriptors for its pipe, which comes to two
  // per connection at worst. A cap of 1000, for example, would need 2 * 1000 + 256 = 2256.
  EXPECT_GE(std::stoll(s["LimitNOFILE"][0]), 2 * master::Limits{}.max_connections + 256);
  // metrics stay on loopback
  EXPECT_THAT(s["ExecStart"][0], Not(HasSubstr("--metrics-bind")));
  const auto sysusers = read_file(fs::path(source) / "packaging" / "lumetra-master.sysusers");
  // The "-" leaves the choice of the user id to systemd-sysusers.
  EXPECT_THAT(sysusers, HasSubstr("u lumetra-master - "));

  // systemd's own check, where systemd-analyze is installed (it needs no running systemd);
  // every complaint counts
  if (std::system("command -v systemd-analyze >/dev/null 2>&1") != 0 || master_binary().empty())
    GTEST_SKIP() << "systemd-analyze or LUMETRA_MASTER_BINARY missing: static checks only";
  TempDir temp;
  // The check wants the program in ExecStart to exist, so the installed path is swapped for the
  // binary under test.
  std::string local = std::regex_replace(text, std::regex("/usr/bin/lumetra-master"), master_binary());
  std::ofstream(temp.path() / "lumetra-master.service") << local;
  const auto out = temp.path() / "verify.txt";
  // Runs inside the temporary folder, where the unit is found under its real file name; both
  // output streams go to the one file.
  const std::string command = "cd \"" + temp.path().string() +
                              "\" && systemd-analyze verify --man=no ./lumetra-master.service >\"" +
                              out.string() + "\" 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0) << read_file(out);
  // An empty file is asked for on top of exit code 0, so that a mere warning fails the test too.
  EXPECT_EQ(read_file(out), "");
}

}  // namespace
}  // namespace lumetra::testing
