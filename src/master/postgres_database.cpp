// The Database on PostgreSQL: the same records as master.db, shared by every lobby process
// that opens it. Statements that must see each other's effects (a new version number, an
// invitation used with its account) run in one transaction on one connection.
#include <algorithm>
#include <stdexcept>

#include "master/postgres.hpp"
#include "master/storage.hpp"

namespace lumetra::master {
namespace {

// A unique key already held.
bool duplicate(const PgError& e) { return e.state() == "23505"; }

// Takes column 0 of each row, in the order the query gave, so the SELECT must name the id first
// and bring its own ORDER BY.
std::vector<std::int64_t> ids(const PgRows& rows) {
  std::vector<std::int64_t> out;
  out.reserve(static_cast<std::size_t>(rows.size()));
  for (int i = 0; i < rows.size(); ++i) out.push_back(rows.integer(i, 0));
  return out;
}

// Expects the columns id, username, password_hash, created, banned in that order, as user_by_name
// and user_by_id select them. Only row 0 is read, and no row means no such user.
std::optional<UserRecord> read_user(const PgRows& rows) {
  if (rows.empty()) return std::nullopt;
  return UserRecord{rows.integer(0, 0), rows.text(0, 1), rows.text(0, 2), rows.integer(0, 3),
                    rows.flag(0, 4)};
}

// Expects version, updated, size, blob in that order and keeps the order of the rows.
std::vector<SaveVersion> read_versions(const PgRows& rows) {
  std::vector<SaveVersion> out;
  for (int i = 0; i < rows.size(); ++i)
    out.push_back({rows.integer(i, 0), rows.integer(i, 1), rows.integer(i, 2), rows.text(i, 3)});
  return out;
}

// Shared by create_user and create_invited_user. A conflict raises no error: the insert is skipped
// and RETURNING yields no row, so an empty result means the name is held. That also keeps a
// surrounding transaction usable, which a unique-key error would not.
constexpr const char* kInsertUser =
    "INSERT INTO users (username, password_hash, created) VALUES ($1, $2, $3::bigint) "
    "ON CONFLICT DO NOTHING RETURNING id";

// Methods of one statement borrow a connection just for that expression, and the rows stay
// readable after it has gone back to the pool. Methods whose steps belong together keep one
// session in db and run everything on it. Asking the pool for a second session while holding one
// could wait forever, since session() blocks until a connection comes free.
class PostgresDatabase final : public Database {
 public:
  // Brings the schema up to date before any method can run; a failed migration throws, so no
  // object exists over an older schema.
  explicit PostgresDatabase(std::shared_ptr<PgPool> pool) : pool_(std::move(pool)) {
    migrate_postgres(*pool_);
  }

  // The record is built from the arguments plus the id the database chose. banned is given as
  // false here because the insert does not set it. Returns nullopt when the name is held.
  std::optional<UserRecord> create_user(const std::string& username, const std::string& password_hash,
                                        std::int64_t now) override {
    const auto rows = pool_->session().run(kInsertUser, {username, password_hash, now});
    if (rows.empty()) return std::nullopt;
    return UserRecord{rows.integer(0, 0), username, password_hash, now, false};
  }

  // Both sides are lowered, so the case typed does not matter; the record carries the name as it
  // was stored.
  std::optional<UserRecord> user_by_name(const std::string& username) override {
    return read_user(pool_->session().run(
        "SELECT id, username, password_hash, created, banned FROM users WHERE lower(username) = lower($1)",
        {username}));
  }

  std::optional<UserRecord> user_by_id(std::int64_t id) override {
    return read_user(pool_->session().run(
        "SELECT id, username, password_hash, created, banned FROM users WHERE id = $1::bigint", {id}));
  }

  // last_used starts equal to created ($3 fills both), so the idle time in token_user runs from
  // the moment the token was added.
  void add_token(const std::string& digest, std::int64_t user_id, std::int64_t now,
                 const std::string& device) override {
    pool_->session().run(
        "INSERT INTO tokens (digest, user_id, created, last_used, device) "
        "VALUES ($1, $2::bigint, $3::bigint, $3::bigint, $4)",
        {digest, user_id, now, device});
  }

  // Looks a token up, drops it when it has been idle too long, and otherwise records the use now
  // and then. idle_s of 0 or less means tokens do not expire from disuse. The steps need no
  // transaction: each is complete on its own.
  std::optional<std::int64_t> token_user(const std::string& digest, std::int64_t now,
                                         std::int64_t idle_s) override {
    auto db = pool_->session();
    const auto rows = db.run("SELECT user_id, last_used FROM tokens WHERE digest = $1", {digest});
    if (rows.empty()) return std::nullopt;
    const std::int64_t user = rows.integer(0, 0);
    const std::int64_t unused = now - rows.integer(0, 1);
    // Exactly idle_s seconds unused still passes; one more and the row is deleted, so an expired
    // token is gone from tokens() as well.
    if (idle_s > 0 && unused > idle_s) {
      db.run("DELETE FROM tokens WHERE digest = $1", {digest});
      return std::nullopt;
    }
    // the last use, kept to the hour (finer when tokens live shorter than hours)
    const std::int64_t step = idle_s > 0 ? std::min<std::int64_t>(3600, idle_s / 4) : 3600;
    // Skipping small gaps spares a write on each request, but the stored time can lag behind the
    // real last use by up to step. With idle_s 600 the step is 150: a use 150 s after the stored
    // one is not written, one at 151 s is. The quarter bounds the cost, as a token then lasts at
    // least 450 s after its real last use.
    if (unused > step) db.run("UPDATE tokens SET last_used = $1::bigint WHERE digest = $2", {now, digest});
    return user;
  }

  void revoke_token(const std::string& digest) override {
    pool_->session().run("DELETE FROM tokens WHERE digest = $1", {digest});
  }

  void revoke_all_tokens(std::int64_t user_id) override {
    pool_->session().run("DELETE FROM tokens WHERE user_id = $1::bigint", {user_id});
  }

  // Newest first, with the id settling equal times; keep_newest_tokens ranks by the same order, so
  // it keeps the head of this list.
  std::vector<TokenRecord> tokens(std::int64_t user_id) override {
    const auto rows = pool_->session().run(
        "SELECT id, digest, device, created, last_used FROM tokens WHERE user_id = $1::bigint "
        "ORDER BY created DESC, id DESC",
        {user_id});
    std::vector<TokenRecord> out;
    for (int i = 0; i < rows.size(); ++i)
      out.push_back(
          {rows.integer(i, 0), rows.text(i, 1), rows.text(i, 2), rows.integer(i, 3), rows.integer(i, 4)});
    return out;
  }

  // The user_id condition confines the delete to the account's own tokens. An id that belongs to
  // someone else gives false, just like one that does not exist.
  bool revoke_token_id(std::int64_t user_id, std::int64_t token_id) override {
    return pool_->session()
               .run("DELETE FROM tokens WHERE id = $1::bigint AND user_id = $2::bigint", {token_id, user_id})
               .changed() > 0;
  }

  // The subquery picks the tokens to stay and the rest of the account's go. With keep 2 and ids 4,
  // 7, 9 created in that order, 4 is deleted. With keep 0 the subquery is empty and all of the
  // account's tokens go.
  void keep_newest_tokens(std::int64_t user_id, std::int64_t keep) override {
    pool_->session().run(
        "DELETE FROM tokens WHERE user_id = $1::bigint AND id NOT IN (SELECT id FROM tokens "
        "WHERE user_id = $1::bigint ORDER BY created DESC, id DESC LIMIT $2::bigint)",
        {user_id, keep});
  }

  // Stores one direction only: user_id lists friend_id. are_friends wants the opposite row too. A
  // pair already stored changes no row and gives false.
  bool add_friend(std::int64_t user_id, std::int64_t friend_id) override {
    return pool_->session()
               .run(
                   "INSERT INTO friends (user_id, friend_id) VALUES ($1::bigint, $2::bigint) "
                   "ON CONFLICT DO NOTHING",
                   {user_id, friend_id})
               .changed() > 0;
  }

  // Removes only the caller's direction; the other user's row stays, so listed_by may still name
  // them.
  bool remove_friend(std::int64_t user_id, std::int64_t friend_id) override {
    return pool_->session()
               .run("DELETE FROM friends WHERE user_id = $1::bigint AND friend_id = $2::bigint",
                    {user_id, friend_id})
               .changed() > 0;
  }

  // The users this account lists, whether or not they list it back; seq orders rows with the same
  // added time.
  std::vector<std::int64_t> friends(std::int64_t user_id) override {
    return ids(pool_->session().run(
        "SELECT friend_id FROM friends WHERE user_id = $1::bigint ORDER BY added, seq", {user_id}));
  }

  bool lists_friend(std::int64_t user_id, std::int64_t friend_id) override {
    return !pool_->session()
                .run("SELECT 1 FROM friends WHERE user_id = $1::bigint AND friend_id = $2::bigint",
                     {user_id, friend_id})
                .empty();
  }

  std::vector<std::int64_t> listed_by(std::int64_t user_id) override {
    return ids(pool_->session().run(
        "SELECT user_id FROM friends WHERE friend_id = $1::bigint ORDER BY added, seq", {user_id}));
  }

  // f is the row from a to b and g the one from b to a. The join yields a row only when both
  // exist, so the answer is the same with a and b swapped.
  bool are_friends(std::int64_t a, std::int64_t b) override {
    return !pool_->session()
                .run(
                    "SELECT 1 FROM friends f JOIN friends g ON g.user_id = f.friend_id AND "
                    "g.friend_id = f.user_id WHERE f.user_id = $1::bigint AND f.friend_id = $2::bigint",
                    {a, b})
                .empty();
  }

  // The same two-way join as are_friends, over the whole list of one user, in the order that user
  // added them.
  std::vector<std::int64_t> accepted_friends(std::int64_t user_id) override {
    return ids(pool_->session().run(
        "SELECT f.friend_id FROM friends f JOIN friends g ON g.user_id = f.friend_id AND "
        "g.friend_id = f.user_id WHERE f.user_id = $1::bigint ORDER BY f.added, f.seq",
        {user_id}));
  }

  // The block and the end of the friendship become visible together, so no other session sees a
  // blocked user still listed. Both directions are deleted. Blocking twice is harmless, as the
  // insert then does nothing.
  void block_user(std::int64_t user_id, std::int64_t blocked_id) override {
    auto db = pool_->session();
    db.begin();
    db.run("INSERT INTO blocks (user_id, blocked_id) VALUES ($1::bigint, $2::bigint) ON CONFLICT DO NOTHING",
           {user_id, blocked_id});
    db.run(
        "DELETE FROM friends WHERE (user_id = $1::bigint AND friend_id = $2::bigint) OR "
        "(user_id = $2::bigint AND friend_id = $1::bigint)",
        {user_id, blocked_id});
    db.commit();
  }

  // Lifts only the block; the friends rows that block_user deleted do not come back.
  bool unblock_user(std::int64_t user_id, std::int64_t blocked_id) override {
    return pool_->session()
               .run("DELETE FROM blocks WHERE user_id = $1::bigint AND blocked_id = $2::bigint",
                    {user_id, blocked_id})
               .changed() > 0;
  }

  // One direction: whether user_id blocked blocked_id, not the reverse.
  bool has_blocked(std::int64_t user_id, std::int64_t blocked_id) override {
    return !pool_->session()
                .run("SELECT 1 FROM blocks WHERE user_id = $1::bigint AND blocked_id = $2::bigint",
                     {user_id, blocked_id})
                .empty();
  }

  std::vector<std::int64_t> blocked_users(std::int64_t user_id) override {
    return ids(pool_->session().run(
        "SELECT blocked_id FROM blocks WHERE user_id = $1::bigint ORDER BY added, seq", {user_id}));
  }

  std::vector<SaveVersion> save_versions(std::int64_t user_id, const std::string& key) override {
    return read_versions(
        pool_->session().run("SELECT version, updated, size, blob FROM save_versions "
                             "WHERE user_id = $1::bigint AND save_key = $2 ORDER BY version DESC",
                             {user_id, key}));
  }

  // MAX without GROUP BY gives one row even when the key has no versions, so the first save
  // becomes COALESCE(NULL, 0) + 1 = 1; with versions 3 and 5 stored the next is 6.
  SaveVersion add_save_version(std::int64_t user_id, const std::string& key, std::int64_t updated,
                               std::int64_t size, const std::string& blob) override {
    // the next number in the same statement; two processes racing for it meet at the primary
    // key, and the one that loses tries again
    for (int attempt = 0;; ++attempt) {
      try {
        // Each attempt is a statement of its own outside begin(), so a duplicate leaves no aborted
        // transaction behind and the next attempt computes MAX afresh.
        const auto rows = pool_->session().run(
            "INSERT INTO save_versions (user_id, save_key, version, updated, size, blob) "
            "SELECT $1::bigint, $2, COALESCE(MAX(version), 0) + 1, $3::bigint, $4::bigint, $5 "
            "FROM save_versions WHERE user_id = $1::bigint AND save_key = $2 RETURNING version",
            {user_id, key, updated, size, blob});
        return SaveVersion{rows.integer(0, 0), updated, size, blob};
      } catch (const PgError& e) {
        // Attempts run from 0 to 4: the fifth duplicate in a row is passed on to the caller, and
        // any other error at once.
        if (attempt >= 4 || !duplicate(e)) throw;
      }
    }
  }

  // Deletes all but the keep highest versions of one save and returns the blob value of each
  // deleted row. While keep is at least 1 the highest number survives, so add_save_version goes on
  // counting from it.
  std::vector<std::string> prune_save_versions(std::int64_t user_id, const std::string& key,
                                               int keep) override {
    const auto rows = pool_->session().run(
        "DELETE FROM save_versions WHERE user_id = $1::bigint AND save_key = $2 AND version NOT IN "
        "(SELECT version FROM save_versions WHERE user_id = $1::bigint AND save_key = $2 "
        "ORDER BY version DESC LIMIT $3::bigint) RETURNING blob, version",
        {user_id, key, static_cast<std::int64_t>(keep)});
    // newest first, as the versions were listed
    std::vector<std::pair<std::int64_t, std::string>> dropped;
    for (int i = 0; i < rows.size(); ++i) dropped.emplace_back(rows.integer(i, 1), rows.text(i, 0));
    // DELETE ... RETURNING promises no order, hence the version is fetched along with the blob and
    // sorted on here.
    std::sort(dropped.begin(), dropped.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<std::string> out;
    for (auto& d : dropped) out.push_back(std::move(d.second));
    return out;
  }

  // Each version is rounded up to whole blocks before the sum, not the total after it. If
  // kDiskBlock were 4096, sizes 1 and 5000 would take 1 + 2 blocks, 12288 bytes. An account
  // without saves gives 0.
  std::int64_t account_bytes(std::int64_t user_id) override {
    return pool_->session()
        .run(
            "SELECT COALESCE(SUM((size + $2::bigint - 1) / $2::bigint), 0) * $2::bigint "
            "FROM save_versions WHERE user_id = $1::bigint",
            {user_id, kDiskBlock})
        .integer(0, 0);
  }

  // Subqueries rather than joins: joining both tables to a user with 2 tokens and 3 saves would
  // make 6 rows and inflate both the count and the sum. The size here is the plain sum, without
  // the rounding of account_bytes.
  std::vector<AccountSummary> accounts() override {
    const auto rows = pool_->session().run(
        "SELECT u.id, u.username, u.created, u.banned,"
        " (SELECT COUNT(*) FROM tokens t WHERE t.user_id = u.id),"
        " (SELECT COALESCE(MAX(last_used), 0) FROM tokens t WHERE t.user_id = u.id),"
        " (SELECT COALESCE(SUM(size), 0) FROM save_versions v WHERE v.user_id = u.id)"
        " FROM users u ORDER BY u.id");
    std::vector<AccountSummary> out;
    for (int i = 0; i < rows.size(); ++i)
      out.push_back({rows.integer(i, 0), rows.text(i, 1), rows.integer(i, 2), rows.flag(i, 3),
                     rows.integer(i, 4), rows.integer(i, 5), rows.integer(i, 6)});
    return out;
  }

  // PostgreSQL counts the rows matched, so setting the value already held still gives true; false
  // means no such user.
  bool set_banned(std::int64_t user_id, bool banned) override {
    return pool_->session()
               .run("UPDATE users SET banned = $1::boolean WHERE id = $2::bigint", {banned, user_id})
               .changed() > 0;
  }

  // Changes only the users row; the account's tokens stay until revoke_all_tokens or another
  // delete removes them.
  bool set_password_hash(std::int64_t user_id, const std::string& password_hash) override {
    return pool_->session()
               .run("UPDATE users SET password_hash = $1 WHERE id = $2::bigint", {password_hash, user_id})
               .changed() > 0;
  }

  // Returns the blob values of the deleted saves. An empty list means the user existed without
  // saves, nullopt that there was no such user.
  std::optional<std::vector<std::string>> delete_user(std::int64_t user_id) override {
    auto db = pool_->session();
    db.begin();
    // Must come before the deletes, after which the blob values could no longer be read.
    const auto blobs = db.run("SELECT blob FROM save_versions WHERE user_id = $1::bigint", {user_id});
    std::vector<std::string> out;
    for (int i = 0; i < blobs.size(); ++i) out.push_back(blobs.text(i, 0));
    for (const char* sql : {"DELETE FROM save_versions WHERE user_id = $1::bigint",
                            "DELETE FROM tokens WHERE user_id = $1::bigint",
                            "DELETE FROM friends WHERE user_id = $1::bigint OR friend_id = $1::bigint",
                            "DELETE FROM blocks WHERE user_id = $1::bigint OR blocked_id = $1::bigint"})
      db.run(sql, {user_id});
    if (db.run("DELETE FROM users WHERE id = $1::bigint", {user_id}).changed() == 0)
      return std::nullopt;  // rolled back as the session ends
    db.commit();
    return out;
  }

  void add_invitation(const std::string& digest, std::int64_t created, std::int64_t expires) override {
    pool_->session().run(
        "INSERT INTO invitations (digest, created, expires) VALUES ($1, $2::bigint, $3::bigint)",
        {digest, created, expires});
  }

  // Only a look, which reserves nothing: the invitation may be used or expire before the account
  // is made. create_invited_user therefore tests the same conditions again in its UPDATE.
  bool invitation_usable(const std::string& digest, std::int64_t now) override {
    return !pool_->session()
                .run(
                    "SELECT 1 FROM invitations WHERE digest = $1 AND used_at IS NULL AND expires > "
                    "$2::bigint",
                    {digest, now})
                .empty();
  }

  // Creates the account and uses up the invitation, or does neither. On nullopt, taken tells the
  // reasons apart: true for a name already held, false for an invitation that is unknown, used or
  // expired.
  std::optional<UserRecord> create_invited_user(const std::string& username, const std::string& password_hash,
                                                std::int64_t now, const std::string& invitation_digest,
                                                bool& taken) override {
    taken = false;
    auto db = pool_->session();
    db.begin();
    // The user goes in first because the invitation records the new id in used_by. Both early
    // returns skip commit(), so the session's end rolls this insert back.
    const auto user = db.run(kInsertUser, {username, password_hash, now});
    if (user.empty()) {
      taken = true;
      return std::nullopt;
    }
    const std::int64_t id = user.integer(0, 0);
    // one use only, even when two processes take the same invitation at once: the second
    // update waits for the first and then finds it used
    if (db.run("UPDATE invitations SET used_by = $1::bigint, used_at = $2::bigint "
               "WHERE digest = $3 AND used_at IS NULL AND expires > $2::bigint",
               {id, now, invitation_digest})
            .changed() == 0)
      return std::nullopt;
    db.commit();
    return UserRecord{id, username, password_hash, now, false};
  }

  // Counts saves, not versions: ten versions under one key count once.
  std::int64_t save_key_count(std::int64_t user_id) override {
    return pool_->session()
        .run("SELECT COUNT(DISTINCT save_key) FROM save_versions WHERE user_id = $1::bigint", {user_id})
        .integer(0, 0);
  }

  // COLLATE "C" sorts keys by their bytes whatever the database's locale. Versions of one key
  // stand together, newest first.
  std::vector<std::pair<std::string, SaveVersion>> account_saves(std::int64_t user_id) override {
    const auto rows = pool_->session().run(
        "SELECT save_key, version, updated, size, blob FROM save_versions WHERE user_id = $1::bigint "
        "ORDER BY save_key COLLATE \"C\", version DESC",
        {user_id});
    std::vector<std::pair<std::string, SaveVersion>> out;
    for (int i = 0; i < rows.size(); ++i)
      out.push_back(
          {rows.text(i, 0), {rows.integer(i, 1), rows.integer(i, 2), rows.integer(i, 3), rows.text(i, 4)}});
    return out;
  }

 private:
  // Shared ownership keeps the pool alive for as long as this object can ask it for sessions.
  std::shared_ptr<PgPool> pool_;
};

}  // namespace

// Connects to nothing itself, but the constructor runs the migrations, so their exceptions come
// out of this call.
std::unique_ptr<Database> open_postgres_database(std::shared_ptr<PgPool> pool) {
  return std::make_unique<PostgresDatabase>(std::move(pool));
}

}  // namespace lumetra::master
