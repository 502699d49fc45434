// The stores behind the master server, each case run against every back end: master.db
// (SQLite) and a real PostgreSQL server for the records; this process's memory and the same
// PostgreSQL for the lobby. Whatever the API relies on must hold the same way on each.
#include <gmock/gmock.h>

#include <functional>
#include <thread>

#include "master/lobby.hpp"
#include "master/postgres.hpp"
#include "master/storage.hpp"
#include "postgres_server.hpp"
#include "support/temp_dir.hpp"

namespace lumetra::testing {
namespace {

using namespace master;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Any other parameter means the local stores: SQLite for the records and this process's memory for
// the lobby.
bool postgres(const std::string& backend) { return backend == "postgresql"; }

// GoogleTest builds a new fixture for each case and back end, so each starts from an empty folder
// or a fresh PostgreSQL database and may count on finding no records.
class Backends : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    if (postgres(GetParam())) {
      // An empty reason means a server can be had. A skip, or a failed assertion, in SetUp keeps
      // the test body from running, so the body never meets a missing pool.
      if (const std::string why = postgres_missing(); !why.empty()) GTEST_SKIP() << why;
      const std::string uri = fresh_postgres_database();
      ASSERT_FALSE(uri.empty());
      pool_ = std::make_shared<PgPool>(uri, 2);
    }
  }

  // Opens the store chosen by the parameter. The caller owns the result, and as a local of the
  // test body it is closed before the fixture's folder goes away.
  std::unique_ptr<Database> database() {
    return postgres(GetParam()) ? open_postgres_database(pool_)
                                : open_sqlite_database(temp_.path() / "master.db");
  }

  std::unique_ptr<Lobby> lobby(const Limits& limits) {
    if (postgres(GetParam())) {
      // The database object is dropped at once; what is wanted is the tables it leaves on the
      // server for the lobby opened next.
      open_postgres_database(pool_);  // makes the tables
      return open_postgres_lobby(pool_, limits);
    }
    // The expiry is taken from the same limits that the PostgreSQL lobby gets, so one setting
    // governs both back ends.
    return std::make_unique<MemoryLobby>(std::chrono::seconds(limits.session_expiry_s), limits);
  }

  TempDir temp_;
  // Stays null for SQLite. Database and lobby share the pool, so both work on the same fresh
  // database.
  std::shared_ptr<PgPool> pool_;
};

// The parameter itself becomes the last part of the test's name, as in
// Stores/Backends.InvitationsAreUsedOnce/sqlite, so it may hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Stores, Backends, ::testing::Values("sqlite", "postgresql"),
                         [](const auto& info) { return info.param; });

// A name is compared without regard to case but kept in the letters it was first registered with:
// a search for ANN finds the account and still reports Ann.
TEST_P(Backends, AccountsAndNamesWithoutCase) {
  auto db = database();
  const auto ann = db->create_user("Ann", "h1", 100);
  ASSERT_TRUE(ann);
  EXPECT_FALSE(db->create_user("aNN", "h2", 101));  // the same name in other letters
  const auto bob = db->create_user("bob", "h3", 102);
  ASSERT_TRUE(bob);
  EXPECT_NE(ann->id, bob->id);
  const auto found = db->user_by_name("ANN");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->id, ann->id);
  EXPECT_EQ(found->username, "Ann");
  EXPECT_EQ(found->password_hash, "h1");
  EXPECT_EQ(found->created, 100);
  EXPECT_FALSE(found->banned);
  EXPECT_FALSE(db->user_by_name("nobody"));
  // Larger than either id just handed out, so it belongs to neither account.
  EXPECT_FALSE(db->user_by_id(ann->id + bob->id + 1000));

  EXPECT_TRUE(db->set_banned(ann->id, true));
  EXPECT_TRUE(db->user_by_id(ann->id)->banned);
  // The hash is kept exactly as given; the storage does no hashing of its own.
  EXPECT_TRUE(db->set_password_hash(ann->id, "h9"));
  EXPECT_EQ(db->user_by_id(ann->id)->password_hash, "h9");
  // Both setters report whether an account was there to change, so an unknown id gives false and
  // not an error.
  EXPECT_FALSE(db->set_banned(999999, true));
  EXPECT_FALSE(db->set_password_hash(999999, "x"));
  // a value is a value, never SQL
  const std::string odd = "x'); DROP TABLE users; --";
  // The quote and bracket would end a statement pasted together from text. The name is looked up
  // while still absent, then stored and read back letter for letter.
  EXPECT_FALSE(db->user_by_name(odd));
  EXPECT_TRUE(db->create_user(odd, "h", 1));
  EXPECT_EQ(db->user_by_name(odd)->username, odd);
  // Ann, bob and the odd name: the refused aNN left no row behind.
  EXPECT_EQ(db->accounts().size(), 3u);
}

// Time is handed in as plain numbers, so ages of thousands of seconds are tried without waiting.
// The second account is there to show that nothing done to the first one's tokens touches it.
TEST_P(Backends, TokensAgeAndAreRevoked) {
  auto db = database();
  const auto u = *db->create_user("tok", "h", 0);
  const auto other = *db->create_user("other", "h", 0);
  db->add_token("d1", u.id, 1000, "phone");
  db->add_token("d2", u.id, 2000, "laptop");
  db->add_token("d3", u.id, 3000, "");
  db->add_token("o1", other.id, 1000, "");
  EXPECT_EQ(db->token_user("d1", 1000, 0), u.id);
  EXPECT_FALSE(db->token_user("nope", 1000, 0));
  // newest first, with their devices
  const auto list = db->tokens(u.id);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].digest, "d3");
  EXPECT_EQ(list[1].device, "laptop");
  EXPECT_EQ(list[2].created, 1000);
  // unused longer than the idle limit: void and forgotten; a use moves the last use on
  EXPECT_EQ(db->token_user("d2", 2000 + 3000, 4000), u.id);  // 3000 > a step of 1000: noted
  // 3999 after the use at 5000 is within the limit of 4000, but 6999 after the token was added. It
  // passes only if the use before was noted.
  EXPECT_EQ(db->token_user("d2", 5000 + 3999, 4000), u.id);
  // Idle for 4001, one past the limit.
  EXPECT_FALSE(db->token_user("d1", 1000 + 4001, 4000));
  // Asked again with a time at which the token was still good: it stays refused, so the entry was
  // removed and not merely judged too old.
  EXPECT_FALSE(db->token_user("d1", 1000, 0));
  EXPECT_EQ(db->tokens(u.id).size(), 2u);
  // one device by its id; another account's id does nothing
  EXPECT_FALSE(db->revoke_token_id(other.id, db->tokens(u.id)[0].id));
  // The refused call with the other account's id must have left the entry in place for this one to
  // find.
  EXPECT_TRUE(db->revoke_token_id(u.id, db->tokens(u.id)[0].id));
  EXPECT_EQ(db->tokens(u.id).size(), 1u);
  db->add_token("d4", u.id, 4000, "");
  db->add_token("d5", u.id, 5000, "");
  // Three tokens are held here, the one left over and the two just added; the oldest has to go.
  db->keep_newest_tokens(u.id, 2);
  const auto kept = db->tokens(u.id);
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].digest, "d5");
  EXPECT_EQ(kept[1].digest, "d4");
  db->revoke_token("d5");
  EXPECT_FALSE(db->token_user("d5", 5000, 0));
  db->revoke_all_tokens(u.id);
  EXPECT_THAT(db->tokens(u.id), IsEmpty());
  // Revoking all of one account's tokens leaves the other account's token working.
  EXPECT_EQ(db->token_user("o1", 1000, 0), other.id);
}

// An entry has a direction: a listing b says nothing of b listing a. Two entries that face each
// other make a friendship, and one alone is a request.
TEST_P(Backends, FriendsRequestsAndBlocks) {
  auto db = database();
  const auto a = db->create_user("a", "h", 0)->id;
  const auto b = db->create_user("b", "h", 0)->id;
  const auto c = db->create_user("c", "h", 0)->id;
  EXPECT_TRUE(db->add_friend(a, b));
  // The result tells whether an entry was added, so a repeat gives false.
  EXPECT_FALSE(db->add_friend(a, b));
  EXPECT_TRUE(db->add_friend(a, c));
  EXPECT_THAT(db->friends(a), ElementsAre(b, c));  // oldest first
  EXPECT_TRUE(db->lists_friend(a, b));
  EXPECT_FALSE(db->lists_friend(b, a));
  EXPECT_FALSE(db->are_friends(a, b));  // a request until b lists a
  // The same entries read from the other end: who lists b, answered or not.
  EXPECT_THAT(db->listed_by(b), ElementsAre(a));
  EXPECT_TRUE(db->add_friend(b, a));
  EXPECT_TRUE(db->are_friends(a, b));
  EXPECT_TRUE(db->are_friends(b, a));
  // c is missing because a lists c but c never listed a.
  EXPECT_THAT(db->accepted_friends(a), ElementsAre(b));
  EXPECT_TRUE(db->remove_friend(a, c));
  EXPECT_FALSE(db->remove_friend(a, c));
  // a block drops the friendship both ways
  db->block_user(b, a);
  // Blocking again must do no harm and leave no second entry: the list of blocked users further
  // down shows a once.
  db->block_user(b, a);
  EXPECT_TRUE(db->has_blocked(b, a));
  // Unlike the end of the friendship, the block itself runs one way.
  EXPECT_FALSE(db->has_blocked(a, b));
  EXPECT_FALSE(db->lists_friend(a, b));
  EXPECT_FALSE(db->lists_friend(b, a));
  db->block_user(b, c);
  EXPECT_THAT(db->blocked_users(b), ElementsAre(a, c));
  EXPECT_TRUE(db->unblock_user(b, a));
  EXPECT_FALSE(db->unblock_user(b, a));
  EXPECT_THAT(db->blocked_users(b), ElementsAre(c));
}

TEST_P(Backends, SaveVersionsCountUpAndArePruned) {
  auto db = database();
  const auto u = db->create_user("saver", "h", 0)->id;
  // Sizes are 10, 20, 30 and 40 bytes and times 101 to 104, so each field read back below points
  // to one version.
  for (int i = 1; i <= 4; ++i)
    EXPECT_EQ(db->add_save_version(u, "slot", 100 + i, 10 * i, "blob" + std::to_string(i)).version, i);
  db->add_save_version(u, "alpha", 200, 5000, "a1");
  // Each key counts for itself: the second alpha is version 2 although slot has already reached 4.
  EXPECT_EQ(db->add_save_version(u, "alpha", 201, 1, "a2").version, 2);
  // Newest first, so index 0 is version 4.
  const auto versions = db->save_versions(u, "slot");
  ASSERT_EQ(versions.size(), 4u);
  EXPECT_EQ(versions[0].version, 4);
  EXPECT_EQ(versions[0].blob, "blob4");
  EXPECT_EQ(versions[0].updated, 104);
  EXPECT_EQ(versions[0].size, 40);
  EXPECT_EQ(db->save_key_count(u), 2);
  // 4 archives under 4 KiB, one of 5000 bytes (two blocks) and one byte
  EXPECT_EQ(db->account_bytes(u), 7 * kDiskBlock);
  // Versions 4 and 3 stay. The names of the dropped archives come back, newest first, since the
  // entries that held those names are gone.
  EXPECT_THAT(db->prune_save_versions(u, "slot", 2), ElementsAre("blob2", "blob1"));
  EXPECT_THAT(db->prune_save_versions(u, "slot", 2), IsEmpty());
  EXPECT_EQ(db->add_save_version(u, "slot", 105, 1, "blob5").version, 5);  // numbers never reused
  const auto all = db->account_saves(u);
  // Two versions of alpha, then 5, 4 and 3 of slot. They are sorted by key and newest first within
  // a key, so slot begins at index 2.
  ASSERT_EQ(all.size(), 5u);
  EXPECT_EQ(all[0].first, "alpha");
  EXPECT_EQ(all[0].second.version, 2);
  EXPECT_EQ(all[2].first, "slot");
  EXPECT_EQ(all[2].second.version, 5);
  EXPECT_THAT(db->save_versions(u, "none"), IsEmpty());
  // An unknown account uses nothing: zero, not an error.
  EXPECT_EQ(db->account_bytes(u + 1000), 0);

  // deleting the account hands back every archive's name and forgets it everywhere
  const auto mate = db->create_user("mate", "h", 0)->id;
  // The entry belongs to the other account and points at the one to be deleted, so the deletion
  // has to clear more than the user's own rows.
  db->add_friend(mate, u);
  db->add_token("t", u, 0, "");
  // No value means there was no such account, as the second deletion shows.
  const auto blobs = db->delete_user(u);
  ASSERT_TRUE(blobs);
  EXPECT_EQ(blobs->size(), 5u);
  EXPECT_FALSE(db->user_by_id(u));
  EXPECT_FALSE(db->token_user("t", 0, 0));
  EXPECT_THAT(db->friends(mate), IsEmpty());
  EXPECT_FALSE(db->delete_user(u));
}

// Each call is given the time to judge by. At 150 the first invitation, good until 200, still
// stands and the second, ended at 50, does not.
TEST_P(Backends, InvitationsAreUsedOnce) {
  auto db = database();
  db->add_invitation("inv", 100, 200);
  db->add_invitation("old", 10, 50);
  EXPECT_TRUE(db->invitation_usable("inv", 150));
  EXPECT_FALSE(db->invitation_usable("old", 150));
  EXPECT_FALSE(db->invitation_usable("none", 150));
  db->create_user("taken", "h", 0);
  bool taken = false;
  // The name clashes although its letters differ in case. The flag tells the caller that the name,
  // not the invitation, was at fault.
  EXPECT_FALSE(db->create_invited_user("TAKEN", "h", 150, "inv", taken));
  EXPECT_TRUE(taken);
  EXPECT_TRUE(db->invitation_usable("inv", 150));  // a taken name leaves it unused
  const auto user = db->create_invited_user("guest", "h", 150, "inv", taken);
  ASSERT_TRUE(user);
  // The flag still held true from the refused call, so a success has to write it as well.
  EXPECT_FALSE(taken);
  EXPECT_FALSE(db->invitation_usable("inv", 150));
  EXPECT_FALSE(db->create_invited_user("second", "h", 150, "inv", taken));
  // Refused again, but with the flag false: this time the used invitation is the reason.
  EXPECT_FALSE(taken);
  EXPECT_FALSE(db->user_by_name("second"));  // no account without its invitation
  EXPECT_FALSE(db->create_invited_user("late", "h", 150, "old", taken));
}

TEST_P(Backends, LobbySessionsTicketsAndPresence) {
  Limits limits;
  limits.session_expiry_s = 45;
  // The this-> is needed: the new variable has the member function's name and hides it within its
  // own initialiser.
  auto lobby = this->lobby(limits);
  LobbySession s;
  s.host_uid = 7;
  s.host_name = "host";
  s.game = "Game";
  s.system = "snes";
  s.core = "snes9x";
  s.started = 1234;
  // No account 7 was ever created; the lobby takes the host's id as given.
  const auto first = lobby->announce(s);
  EXPECT_TRUE(valid_code(first.code));
  EXPECT_TRUE(valid_ticket(first.ticket));
  const auto found = lobby->by_code(first.code);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->host_uid, 7);
  EXPECT_EQ(found->host_name, "host");
  EXPECT_EQ(found->game, "Game");
  EXPECT_EQ(found->core, "snes9x");
  EXPECT_EQ(found->started, 1234);
  EXPECT_EQ(lobby->by_host(7)->code, first.code);

  const auto ticket = lobby->join_ticket(7, 8);
  ASSERT_TRUE(ticket);
  EXPECT_TRUE(valid_ticket(*ticket));
  EXPECT_EQ(lobby->join_ticket(7, 8), ticket);  // the same while the session lasts
  EXPECT_NE(lobby->join_ticket(7, 9), ticket);
  // Nobody with the id 70 is hosting, so there is nothing to join.
  EXPECT_FALSE(lobby->join_ticket(70, 8));

  struct Case {
    std::string code, ticket;
    std::optional<std::int64_t> user;  // nullopt: refused
    bool host;
  };
  // The host's own ticket and the guest's are accepted and tell the two apart. Refused are a good
  // ticket with the wrong code, a made-up one, an empty one and one with its first character cut
  // off.
  for (const Case& c : std::vector<Case>{{first.code, first.ticket, 7, true},
                                         {first.code, *ticket, 8, false},
                                         {"000000", first.ticket, std::nullopt, false},
                                         {first.code, std::string(32, '0'), std::nullopt, false},
                                         {first.code, "", std::nullopt, false},
                                         {first.code, first.ticket.substr(1), std::nullopt, false}}) {
    const auto holder = lobby->ticket_holder(c.code, c.ticket);
    // Stops the test on a mismatch, so that below neither the holder nor the expected user is read
    // while empty.
    ASSERT_EQ(holder.has_value(), c.user.has_value()) << c.code << " " << c.ticket;
    if (!holder) continue;
    EXPECT_EQ(holder->host_uid, 7);
    EXPECT_EQ(holder->user_id, *c.user);
    EXPECT_EQ(holder->host, c.host);
  }
  lobby->revoke_join_ticket(7, 8);
  EXPECT_FALSE(lobby->ticket_holder(first.code, *ticket));

  // a new announcement: a new code and ticket, the old ones dead
  const auto again = lobby->join_ticket(7, 9);
  const auto second = lobby->announce(s);
  EXPECT_NE(second.code, first.code);
  EXPECT_FALSE(lobby->by_code(first.code));
  // The ticket was handed out for the session before, so it does not carry over to the new code.
  EXPECT_FALSE(lobby->ticket_holder(second.code, *again));
  EXPECT_FALSE(lobby->ticket_holder(first.code, first.ticket));
  LobbySession t = s;
  t.host_uid = 8;
  lobby->announce(t);
  // Another host's announcement adds a session, where a repeat by the same host replaced one.
  EXPECT_EQ(lobby->all().size(), 2u);
  EXPECT_TRUE(lobby->heartbeat(8));
  EXPECT_TRUE(lobby->stop(8));
  // Both stop and heartbeat answer whether the host had a live session, so a second stop gives
  // false.
  EXPECT_FALSE(lobby->stop(8));
  EXPECT_FALSE(lobby->heartbeat(8));
  EXPECT_EQ(lobby->all().size(), 1u);

  EXPECT_FALSE(lobby->presence(7));
  lobby->set_presence(7, "Game", 50);
  // A user has one presence: the later one replaces the game and its starting time together.
  lobby->set_presence(7, "Other", 60);
  EXPECT_EQ(lobby->presence(7)->playing, "Other");
  EXPECT_EQ(lobby->presence(7)->since, 60);
}

// Expiry runs on the real clock here, so the test has to sleep. The limits are set low to keep it
// short.
TEST_P(Backends, LobbySessionsExpireAndAnnouncementsAreCounted) {
  Limits limits;
  limits.session_expiry_s = 2;
  limits.announces_per_account = 2;
  limits.announces_per_address = 3;
  auto lobby = this->lobby(limits);
  EXPECT_TRUE(lobby->count_announce(1, "10.0.0.1"));
  EXPECT_TRUE(lobby->count_announce(1, "10.0.0.2"));
  EXPECT_FALSE(lobby->count_announce(1, "10.0.0.3"));  // the account's two are spent
  EXPECT_TRUE(lobby->count_announce(2, "10.0.0.1"));
  EXPECT_TRUE(lobby->count_announce(3, "10.0.0.1"));
  EXPECT_FALSE(lobby->count_announce(4, "10.0.0.1"));  // the address's three are spent
  // The same account passes from a fresh address, so it was the address that was refused just
  // before.
  EXPECT_TRUE(lobby->count_announce(4, "10.0.0.4"));

  LobbySession s;
  s.host_uid = 1;
  const auto kept = lobby->announce(s);
  const auto ticket = lobby->join_ticket(1, 2);
  s.host_uid = 2;
  lobby->announce(s);
  // one beats, the other goes quiet past the expiry
  for (int i = 0; i < 4; ++i) {
    // Four rounds of 700 ms make 2.8 seconds, past the expiry of 2, while the gap between two
    // beats stays well below it.
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    ASSERT_TRUE(lobby->heartbeat(1));
  }
  EXPECT_FALSE(lobby->by_host(2));
  EXPECT_FALSE(lobby->heartbeat(2));
  ASSERT_EQ(lobby->all().size(), 1u);
  // The guest's ticket was handed out before the beats and lives on with the session they kept
  // going.
  EXPECT_EQ(lobby->ticket_holder(kept.code, *ticket)->user_id, 2);
  // Longer than the expiry since the last beat, so this session now lapses too and must vanish
  // from every lookup tried below.
  std::this_thread::sleep_for(std::chrono::milliseconds(2200));
  EXPECT_FALSE(lobby->by_code(kept.code));
  EXPECT_FALSE(lobby->ticket_holder(kept.code, *ticket));
  EXPECT_FALSE(lobby->ticket_holder(kept.code, kept.ticket));
  EXPECT_FALSE(lobby->join_ticket(1, 3));
  EXPECT_FALSE(lobby->stop(1));
  EXPECT_THAT(lobby->all(), IsEmpty());
}

// The connection address may hold a password: no error tells it.
TEST(PostgresAddress, ErrorsNeverQuoteThePassword) {
  // One address names a socket folder that does not exist, one has an unknown option and one is
  // malformed. None of them needs a running server.
  for (const std::string uri : {"postgresql://user:s3cret-pw@/lumetra?host=/nonexistent-socket-folder",
                                "postgresql://user:s3cret-pw@/lumetra?host=/x&nosuchoption=1",
                                "postgresql://user:s3cret-pw@[/lumetra%zz"}) {
    try {
      PgPool pool(uri, 1);
      ADD_FAILURE() << "connected to " << uri;
    } catch (const std::runtime_error& e) {
      // Looks for the first part of the password, so a quotation cut short after it would be
      // noticed too.
      EXPECT_THAT(e.what(), ::testing::Not(::testing::HasSubstr("s3cret"))) << uri;
    }
  }
}

}  // namespace
}  // namespace lumetra::testing
