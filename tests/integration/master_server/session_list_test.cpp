// The list of joinable sessions against the real SQLite storage: however many sessions are
// live, one request costs the same few queries (it once asked about each session in turn,
// holding the database's one lock all the while).
#include <gmock/gmock.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <ctime>

#include "master/accounts.hpp"
#include "master/api.hpp"
#include "master/lobby.hpp"
#include "master/storage.hpp"
#include "support/temp_dir.hpp"
#include "util/json_text.hpp"

namespace lumetra::testing {
namespace {

using namespace master;

// The real database, counting every call that reaches it.
class CountingDatabase final : public Database {
 public:
  // The wrapper becomes the owner of the real database, so the test keeps no second way in that
  // would escape the count.
  explicit CountingDatabase(std::unique_ptr<Database> inner) : inner_(std::move(inner)) {}
  int calls() const { return calls_; }
  // Called once the set-up is done, so that creating accounts and friendships is not charged to
  // the request being measured.
  void reset() { calls_ = 0; }

  std::optional<UserRecord> create_user(const std::string& n, const std::string& h, std::int64_t t) override {
    // The comma counts first and then gives back what the real database returned, all in one
    // return statement. The cast to void drops the counter's value. The count goes up before the
    // call, so a call that throws has been counted too.
    return (void)++calls_, inner_->create_user(n, h, t);
  }
  std::optional<UserRecord> user_by_name(const std::string& n) override { return (void)++calls_, inner_->user_by_name(n); }
  std::optional<UserRecord> user_by_id(std::int64_t id) override { return (void)++calls_, inner_->user_by_id(id); }
  void add_token(const std::string& d, std::int64_t u, std::int64_t t, const std::string& device) override {
    // With no result to hand back, the two steps can be plain statements in the same order: count,
    // then forward.
    ++calls_;
    inner_->add_token(d, u, t, device);
  }
  std::optional<std::int64_t> token_user(const std::string& d, std::int64_t t, std::int64_t idle) override {
    return (void)++calls_, inner_->token_user(d, t, idle);
  }
  std::vector<TokenRecord> tokens(std::int64_t u) override { return (void)++calls_, inner_->tokens(u); }
  bool revoke_token_id(std::int64_t u, std::int64_t id) override { return (void)++calls_, inner_->revoke_token_id(u, id); }
  void keep_newest_tokens(std::int64_t u, std::int64_t keep) override {
    ++calls_;
    inner_->keep_newest_tokens(u, keep);
  }
  std::int64_t save_key_count(std::int64_t u) override { return (void)++calls_, inner_->save_key_count(u); }
  std::vector<std::pair<std::string, SaveVersion>> account_saves(std::int64_t u) override {
    return (void)++calls_, inner_->account_saves(u);
  }
  void revoke_token(const std::string& d) override { ++calls_; inner_->revoke_token(d); }
  void revoke_all_tokens(std::int64_t u) override { ++calls_; inner_->revoke_all_tokens(u); }
  bool add_friend(std::int64_t u, std::int64_t f) override { return (void)++calls_, inner_->add_friend(u, f); }
  bool remove_friend(std::int64_t u, std::int64_t f) override { return (void)++calls_, inner_->remove_friend(u, f); }
  std::vector<std::int64_t> friends(std::int64_t u) override { return (void)++calls_, inner_->friends(u); }
  bool lists_friend(std::int64_t u, std::int64_t f) override { return (void)++calls_, inner_->lists_friend(u, f); }
  std::vector<std::int64_t> listed_by(std::int64_t u) override { return (void)++calls_, inner_->listed_by(u); }
  bool are_friends(std::int64_t a, std::int64_t b) override { return (void)++calls_, inner_->are_friends(a, b); }
  std::vector<std::int64_t> accepted_friends(std::int64_t u) override { return (void)++calls_, inner_->accepted_friends(u); }
  void block_user(std::int64_t u, std::int64_t b) override { ++calls_; inner_->block_user(u, b); }
  bool unblock_user(std::int64_t u, std::int64_t b) override { return (void)++calls_, inner_->unblock_user(u, b); }
  bool has_blocked(std::int64_t u, std::int64_t b) override { return (void)++calls_, inner_->has_blocked(u, b); }
  std::vector<std::int64_t> blocked_users(std::int64_t u) override { return (void)++calls_, inner_->blocked_users(u); }
  std::vector<SaveVersion> save_versions(std::int64_t u, const std::string& k) override {
    return (void)++calls_, inner_->save_versions(u, k);
  }
  SaveVersion add_save_version(std::int64_t u, const std::string& k, std::int64_t t, std::int64_t s,
                               const std::string& b) override {
    return (void)++calls_, inner_->add_save_version(u, k, t, s, b);
  }
  std::vector<std::string> prune_save_versions(std::int64_t u, const std::string& k, int keep) override {
    return (void)++calls_, inner_->prune_save_versions(u, k, keep);
  }
  std::int64_t account_bytes(std::int64_t u) override { return (void)++calls_, inner_->account_bytes(u); }
  std::vector<AccountSummary> accounts() override { return (void)++calls_, inner_->accounts(); }
  bool set_banned(std::int64_t u, bool b) override { return (void)++calls_, inner_->set_banned(u, b); }
  bool set_password_hash(std::int64_t u, const std::string& h) override {
    return (void)++calls_, inner_->set_password_hash(u, h);
  }
  std::optional<std::vector<std::string>> delete_user(std::int64_t u) override {
    return (void)++calls_, inner_->delete_user(u);
  }
  void add_invitation(const std::string& d, std::int64_t c, std::int64_t e) override {
    ++calls_;
    inner_->add_invitation(d, c, e);
  }
  bool invitation_usable(const std::string& d, std::int64_t t) override {
    return (void)++calls_, inner_->invitation_usable(d, t);
  }
  std::optional<UserRecord> create_invited_user(const std::string& n, const std::string& h, std::int64_t t,
                                                const std::string& d, bool& taken) override {
    // The flag is passed on by reference, so the real database writes straight into the caller's
    // variable.
    return (void)++calls_, inner_->create_invited_user(n, h, t, d, taken);
  }

 private:
  std::unique_ptr<Database> inner_;
  // Atomic, so that calls arriving on several threads at once would not lose a count.
  std::atomic<int> calls_{0};
};

// Fills the lobby with 60 sessions, sets the count to zero and sends one request through the API's
// handler. A query per session would show as 60 calls or more, far above the three allowed.
TEST(SessionList, OneRequestCostsTheSameFewQueriesHoweverManySessionsAreLive) {
  TempDir temp;
  // Locals are destroyed in reverse order: the API goes first, then the lobby, the archives and
  // the database it was built from, and the folder with their files last.
  CountingDatabase db(open_sqlite_database(temp.path() / "master.db"));
  auto archives = open_folder_archives(temp.path() / "saves");
  Options options;
  options.data_dir = temp.path();
  options.limits.pbkdf2_iterations = 1000;
  // 45 seconds is far longer than the test runs, so no session lapses before the request is made.
  MemoryLobby lobby(std::chrono::seconds(45));
  // The request is handed straight to the handler, so the test itself connects to neither of these
  // ports.
  Api api(options, db, *archives, lobby, ApiPorts{8900, 8901});
  const HttpHandler handler = api.handler();

  const auto me = db.create_user("me", "x", 0);
  // The database is given the digest while the request below carries the token itself, so both
  // must come from the same text.
  db.add_token(token_digest("my-token"), me->id, std::time(nullptr), "");  // in use now
  for (int i = 0; i < 60; ++i) {
    const auto host = db.create_user("host" + std::to_string(i), "x", 0);
    LobbySession s;
    s.host_uid = host->id;
    s.host_name = host->username;
    s.game = "Game " + std::to_string(i);
    // The lobby lives in memory, apart from the database, so looking through its sessions adds
    // nothing to the count.
    lobby.announce(s);
    if (i % 2 == 0) {  // every other host is an accepted friend, the rest only asked
      // A friendship takes an entry in each direction. With the host's entry alone it is still a
      // request, and that host's session must stay out of the list.
      db.add_friend(host->id, me->id);
      db.add_friend(me->id, host->id);
    } else {
      db.add_friend(host->id, me->id);
    }
  }

  Request request;
  request.method = "GET";
  request.path = "/api/netplay/sessions";
  request.headers = {{"authorization", "Bearer my-token"}};
  request.remote_ip = "127.0.0.1";
  // Must come after the last set-up call: by now 152 calls have been counted (61 accounts, 1 token
  // and 90 friend entries).
  db.reset();
  const Response response = handler.handle(request);
  // Checked before the count, because a request refused early would also be cheap and could pass
  // for a good result.
  ASSERT_EQ(response.status, 200) << response.body;
  const auto body = util::parse(response.body);
  ASSERT_TRUE(body);
  // The even values of i from 0 to 58 make 30 accepted friends; the 30 hosts that only asked are
  // left out.
  EXPECT_EQ((*body)["sessions"].size(), 30u);
  // the token, its account, the friends: nothing per session
  EXPECT_LE(db.calls(), 3);
}

}  // namespace
}  // namespace lumetra::testing
