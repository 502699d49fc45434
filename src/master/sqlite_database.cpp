// The Database on SQLite: one connection, serialised by a mutex, in WAL mode so readers of
// another process (a backup, an operator's query) never block the server.
#include <sqlite3.h>

#include <algorithm>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <unordered_map>

#include "master/migrations.hpp"
#include "master/storage.hpp"

namespace lumetra::master {
namespace {

// Statements compiled once and kept for the connection's life, for the queries every request
// makes (its token, its user, the friends lists): compiling them anew each time cost more
// than running them. Used under the database's mutex only.
class StatementCache {
 public:
  // Holds a reference to the owner's pointer, not a copy: the cache is constructed while that
  // pointer is still null, and the connection is opened later.
  explicit StatementCache(sqlite3*& db) : db_(db) {}
  ~StatementCache() { clear(); }
  // Keyed by the SQL text, so equal texts share one compiled statement. Two live Statement objects
  // on the same text would therefore step and reset each other.
  sqlite3_stmt* get(const char* sql) {
    // A new key gets a null pointer, which the prepare call fills in place through this reference.
    sqlite3_stmt*& stmt = statements_[sql];
    if (!stmt && sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) != SQLITE_OK) {
      // Without this a null statement would stay behind in the map for text that never compiled.
      statements_.erase(sql);
      throw std::runtime_error(std::string("sqlite: ") + sqlite3_errmsg(db_));
    }
    return stmt;
  }
  // Before the connection closes: it cannot while statements are left.
  void clear() {
    for (auto& [sql, stmt] : statements_) sqlite3_finalize(stmt);
    // Emptying the map makes a second clear harmless: the database's destructor calls it before
    // closing, and the cache's own destructor runs after that.
    statements_.clear();
  }

 private:
  sqlite3*& db_;
  std::unordered_map<std::string, sqlite3_stmt*> statements_;
};

// Owns one run of a query: prepare or borrow, bind, step, read columns. Parameters count from 1
// and columns from 0. Used as a temporary, it ends with the full expression, so a write is
// finished by the next line.
class Statement {
 public:
  Statement(sqlite3* db, const char* sql) {
    if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK)
      throw std::runtime_error(std::string("sqlite: ") + sqlite3_errmsg(db));
  }
  // A kept statement: reset, not finalized, when done, so its read ends and it can run again.
  Statement(StatementCache& cache, const char* sql) : stmt_(cache.get(sql)), kept_(true) {}
  // A copy would finalize or reset the same statement a second time.
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement() {
    if (!kept_) {
      sqlite3_finalize(stmt_);
      return;
    }
    sqlite3_reset(stmt_);
    // Bindings survive a reset, so they are cleared here; otherwise the kept statement would hold
    // the last caller's values until the next use.
    sqlite3_clear_bindings(stmt_);
  }
  Statement& bind(int i, std::int64_t v) {
    sqlite3_bind_int64(stmt_, i, v);
    return *this;
  }
  Statement& bind(int i, const std::string& v) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so v may be gone by the time the statement is
    // stepped.
    sqlite3_bind_text(stmt_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    return *this;
  }
  // True means a row is ready to read, false that the statement has finished. A plain INSERT,
  // UPDATE or DELETE does all its work in one call and returns false.
  bool step() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    throw std::runtime_error(std::string("sqlite: ") + sqlite3_errmsg(sqlite3_db_handle(stmt_)));
  }
  // A NULL column reads as 0.
  std::int64_t integer(int col) { return sqlite3_column_int64(stmt_, col); }
  std::string text(int col) {
    const auto* p = sqlite3_column_text(stmt_, col);
    // Copied at once, because SQLite's pointer lasts only until the next step or reset. The length
    // comes from the column, so text with a zero byte inside is kept whole; NULL becomes an empty
    // string.
    return p ? std::string(reinterpret_cast<const char*>(p),
                           static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col)))
             : std::string();
  }

 private:
  sqlite3_stmt* stmt_ = nullptr;
  bool kept_ = false;
};

// Each public method holds mutex_ to its end. Beyond protecting the kept statements, this ties
// sqlite3_changes and sqlite3_last_insert_rowid to the right write: both describe the connection's
// latest one, so they must be read before the lock is released.
class SqliteDatabase final : public Database {
 public:
  explicit SqliteDatabase(const std::filesystem::path& path) {
    // accounts and token digests are for the server's account alone; SQLite gives its WAL and
    // shared-memory files the database file's mode, so a new file starts owner-only
    std::error_code ec;
    // Append mode creates the file without emptying it, should another process have made it since
    // the check.
    if (!std::filesystem::exists(path, ec)) std::ofstream(path, std::ios::binary | std::ios::app).close();
    // The side files are included because a run that did not close properly can leave them behind
    // with an older mode.
    for (const char* suffix : {"", "-wal", "-shm"}) {
      const std::filesystem::path file = path.string() + suffix;
      if (std::filesystem::exists(file, ec))
        std::filesystem::permissions(file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                                     std::filesystem::perm_options::replace, ec);
    }
    if (sqlite3_open_v2(path.string().c_str(), &db_,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                        nullptr) != SQLITE_OK) {
      // A failed open usually still yields a handle, which carries the message and has to be
      // closed. It is null only when memory ran out, and closing null does nothing.
      const std::string message = db_ ? sqlite3_errmsg(db_) : "out of memory";
      sqlite3_close(db_);
      throw std::runtime_error("cannot open " + path.string() + ": " + message);
    }
    // Lets a statement wait up to 5 s for a lock held by another process before it fails as busy.
    sqlite3_busy_timeout(db_, 5000);
    try {
      exec("PRAGMA journal_mode=WAL");
      exec("PRAGMA synchronous=NORMAL");
      // SQLite keeps this setting per connection, not in the file, so it has to be made at each
      // open.
      exec("PRAGMA foreign_keys=ON");
      migrate(db_);
    } catch (...) {
      // The destructor does not run when a constructor throws, so the connection is closed here.
      sqlite3_close(db_);
      throw;
    }
  }
  ~SqliteDatabase() override {
    // The kept statements must go first: members are destroyed after this body, too late for the
    // close on the next line.
    kept_.clear();
    sqlite3_close(db_);
  }

  std::optional<UserRecord> create_user(const std::string& username,
                                        const std::string& password_hash,
                                        std::int64_t now) override {
    std::lock_guard lock(mutex_);
    // OR IGNORE turns a name that is already there into zero changed rows, reported as nullopt,
    // instead of an exception.
    Statement s(db_, "INSERT OR IGNORE INTO users(username, password_hash, created) VALUES(?,?,?)");
    s.bind(1, username).bind(2, password_hash).bind(3, now).step();
    if (sqlite3_changes(db_) == 0) return std::nullopt;
    return UserRecord{sqlite3_last_insert_rowid(db_), username, password_hash, now};
  }

  std::optional<UserRecord> user_by_name(const std::string& username) override {
    std::lock_guard lock(mutex_);
    Statement s(kept_, "SELECT id, username, password_hash, created, banned FROM users WHERE username=?");
    s.bind(1, username);
    return read_user(s);
  }

  std::optional<UserRecord> user_by_id(std::int64_t id) override {
    std::lock_guard lock(mutex_);
    Statement s(kept_, "SELECT id, username, password_hash, created, banned FROM users WHERE id=?");
    s.bind(1, id);
    return read_user(s);
  }

  void add_token(const std::string& digest, std::int64_t user_id, std::int64_t now,
                 const std::string& device) override {
    std::lock_guard lock(mutex_);
    // last_used starts at now, so the idle time of a token that is never used counts from its
    // creation.
    Statement(db_, "INSERT INTO tokens(digest, user_id, created, last_used, device) VALUES(?,?,?,?,?)")
        .bind(1, digest).bind(2, user_id).bind(3, now).bind(4, now).bind(5, device).step();
  }

  // Checks a token and renews it in one call. An expired token is deleted when someone presents
  // it, and an idle_s of 0 or less turns expiry off.
  std::optional<std::int64_t> token_user(const std::string& digest, std::int64_t now,
                                         std::int64_t idle_s) override {
    std::lock_guard lock(mutex_);
    Statement s(kept_, "SELECT user_id, last_used FROM tokens WHERE digest=?");
    s.bind(1, digest);
    if (!s.step()) return std::nullopt;
    const std::int64_t user = s.integer(0);
    const std::int64_t unused = now - s.integer(1);
    // A token unused for exactly idle_s still passes; one second more and it is gone.
    if (idle_s > 0 && unused > idle_s) {
      Statement(db_, "DELETE FROM tokens WHERE digest=?").bind(1, digest).step();
      return std::nullopt;
    }
    // the last use, kept to the hour (finer when tokens live shorter than hours)
    const std::int64_t step = idle_s > 0 ? std::min<std::int64_t>(3600, idle_s / 4) : 3600;
    if (unused > step)
      Statement(db_, "UPDATE tokens SET last_used=? WHERE digest=?").bind(1, now).bind(2, digest).step();
    return user;
  }

  std::vector<TokenRecord> tokens(std::int64_t user_id) override {
    std::lock_guard lock(mutex_);
    // The rowid doubles as the public id that revoke_token_id takes, and it orders tokens created
    // in the same second.
    Statement s(db_,
                "SELECT rowid, digest, device, created, last_used FROM tokens WHERE user_id=? "
                "ORDER BY created DESC, rowid DESC");
    s.bind(1, user_id);
    std::vector<TokenRecord> out;
    while (s.step()) out.push_back({s.integer(0), s.text(1), s.text(2), s.integer(3), s.integer(4)});
    return out;
  }

  bool revoke_token_id(std::int64_t user_id, std::int64_t token_id) override {
    std::lock_guard lock(mutex_);
    // The test on user_id keeps one user from revoking another's token by trying ids.
    Statement(db_, "DELETE FROM tokens WHERE rowid=? AND user_id=?").bind(1, token_id).bind(2, user_id).step();
    return sqlite3_changes(db_) > 0;
  }

  void keep_newest_tokens(std::int64_t user_id, std::int64_t keep) override {
    std::lock_guard lock(mutex_);
    // The inner query picks the rows to spare. For tokens created at 10, 20 and 20 with rowids 1,
    // 2 and 3, a keep of 1 spares only rowid 3. A keep of 0 deletes them all.
    Statement(db_,
              "DELETE FROM tokens WHERE user_id=?1 AND rowid NOT IN (SELECT rowid FROM tokens "
              "WHERE user_id=?1 ORDER BY created DESC, rowid DESC LIMIT ?2)")
        .bind(1, user_id).bind(2, keep).step();
  }

  void revoke_token(const std::string& digest) override {
    std::lock_guard lock(mutex_);
    Statement(db_, "DELETE FROM tokens WHERE digest=?").bind(1, digest).step();
  }

  void revoke_all_tokens(std::int64_t user_id) override {
    std::lock_guard lock(mutex_);
    Statement(db_, "DELETE FROM tokens WHERE user_id=?").bind(1, user_id).step();
  }

  // Writes one direction only: user_id lists friend_id. False means the row was there already,
  // which OR IGNORE leaves as it is.
  bool add_friend(std::int64_t user_id, std::int64_t friend_id) override {
    std::lock_guard lock(mutex_);
    Statement(db_, "INSERT OR IGNORE INTO friends(user_id, friend_id) VALUES(?,?)")
        .bind(1, user_id).bind(2, friend_id).step();
    return sqlite3_changes(db_) > 0;
  }

  bool remove_friend(std::int64_t user_id, std::int64_t friend_id) override {
    std::lock_guard lock(mutex_);
    Statement(db_, "DELETE FROM friends WHERE user_id=? AND friend_id=?")
        .bind(1, user_id).bind(2, friend_id).step();
    return sqlite3_changes(db_) > 0;
  }

  std::vector<std::int64_t> friends(std::int64_t user_id) override {
    std::lock_guard lock(mutex_);
    Statement s(kept_, "SELECT friend_id FROM friends WHERE user_id=? ORDER BY added, rowid");
    s.bind(1, user_id);
    std::vector<std::int64_t> out;
    while (s.step()) out.push_back(s.integer(0));
    return out;
  }

  bool lists_friend(std::int64_t user_id, std::int64_t friend_id) override {
    std::lock_guard lock(mutex_);
    Statement s(kept_, "SELECT 1 FROM friends WHERE user_id=? AND friend_id=?");
    s.bind(1, user_id).bind(2, friend_id);
    return s.step();
  }

  // The reverse of friends: who lists this user, whether or not the user lists them back.
  std::vector<std::int64_t> listed_by(std::int64_t user_id) override {
    std::lock_guard lock(mutex_);
    Statement s(kept_, "SELECT user_id FROM friends WHERE friend_id=? ORDER BY added, rowid");
    s.bind(1, user_id);
    std::vector<std::int64_t> out;
    while (s.step()) out.push_back(s.integer(0));
    return out;
  }

  bool are_friends(std::int64_t a, std::int64_t b) override {
    std::lock_guard lock(mutex_);
    // Friendship needs a row each way. With only (1, 2) stored, the join finds no partner and the
    // answer is false; once (2, 1) is added it is true for either order of arguments.
    Statement s(kept_,
                "SELECT 1 FROM friends f JOIN friends g ON g.user_id = f.friend_id AND "
                "g.friend_id = f.user_id WHERE f.user_id=? AND f.friend_id=?");
    s.bind(1, a).bind(2, b);
    return s.step();
  }

  std::vector<std::int64_t> accepted_friends(std::int64_t user_id) override {
    std::lock_guard lock(mutex_);
    // The same two-way join as in are_friends, ordered by this user's own rows, not by when the
    // other side answered.
    Statement s(kept_,
                "SELECT f.friend_id FROM friends f JOIN friends g ON g.user_id = f.friend_id AND "
                "g.friend_id = f.user_id WHERE f.user_id=? ORDER BY f.added, f.rowid");
    s.bind(1, user_id);
    std::vector<std::int64_t> out;
    while (s.step()) out.push_back(s.integer(0));
    return out;
  }

  // The block and the end of the friendship are one transaction, so no reader sees a blocked user
  // who is still listed. Both directions go, and blocking someone again still clears friend rows
  // added since.
  void block_user(std::int64_t user_id, std::int64_t blocked_id) override {
    std::lock_guard lock(mutex_);
    // IMMEDIATE takes the write lock now, so waiting for another writer happens here and not
    // halfway through.
    exec("BEGIN IMMEDIATE");
    try {
      Statement(db_, "INSERT OR IGNORE INTO blocks(user_id, blocked_id) VALUES(?,?)")
          .bind(1, user_id).bind(2, blocked_id).step();
      Statement(db_,
                "DELETE FROM friends WHERE (user_id=?1 AND friend_id=?2) OR (user_id=?2 AND friend_id=?1)")
          .bind(1, user_id).bind(2, blocked_id).step();
      exec("COMMIT");
    } catch (...) {
      // Called directly, not through exec, so a failing rollback cannot throw and replace the
      // error being passed on.
      sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
      throw;
    }
  }

  bool unblock_user(std::int64_t user_id, std::int64_t blocked_id) override {
    std::lock_guard lock(mutex_);
    Statement(db_, "DELETE FROM blocks WHERE user_id=? AND blocked_id=?")
        .bind(1, user_id).bind(2, blocked_id).step();
    return sqlite3_changes(db_) > 0;
  }

  bool has_blocked(std::int64_t user_id, std::int64_t blocked_id) override {
    std::lock_guard lock(mutex_);
    Statement s(kept_, "SELECT 1 FROM blocks WHERE user_id=? AND blocked_id=?");
    s.bind(1, user_id).bind(2, blocked_id);
    return s.step();
  }

  std::vector<std::int64_t> blocked_users(std::int64_t user_id) override {
    std::lock_guard lock(mutex_);
    Statement s(kept_, "SELECT blocked_id FROM blocks WHERE user_id=? ORDER BY added, rowid");
    s.bind(1, user_id);
    std::vector<std::int64_t> out;
    while (s.step()) out.push_back(s.integer(0));
    return out;
  }

  std::vector<SaveVersion> save_versions(std::int64_t user_id, const std::string& key) override {
    std::lock_guard lock(mutex_);
    return versions_locked(user_id, key);
  }

  SaveVersion add_save_version(std::int64_t user_id, const std::string& key,
                               std::int64_t updated, std::int64_t size,
                               const std::string& blob) override {
    std::lock_guard lock(mutex_);
    // The first version of a key is 1; with 3 and 4 stored the next is 5. Once all versions of a
    // key are deleted, its numbering starts again at 1.
    Statement next(db_,
                   "SELECT COALESCE(MAX(version), 0) + 1 FROM save_versions WHERE user_id=? AND save_key=?");
    next.bind(1, user_id).bind(2, key);
    next.step();
    SaveVersion v{next.integer(0), updated, size, blob};
    Statement(db_,
              "INSERT INTO save_versions(user_id, save_key, version, updated, size, blob) "
              "VALUES(?,?,?,?,?,?)")
        .bind(1, user_id).bind(2, key).bind(3, v.version).bind(4, updated).bind(5, size)
        .bind(6, blob).step();
    return v;
  }

  std::vector<std::string> prune_save_versions(std::int64_t user_id, const std::string& key,
                                               int keep) override {
    std::lock_guard lock(mutex_);
    const auto all = versions_locked(user_id, key);
    std::vector<std::string> dropped;
    // The list is newest first, so everything from index keep on is older: versions 5, 4 and 3
    // with a keep of 2 lose only 3. The blob is taken from the list read beforehand, since the row
    // is gone by then.
    for (std::size_t i = static_cast<std::size_t>(keep); i < all.size(); ++i) {
      Statement(db_, "DELETE FROM save_versions WHERE user_id=? AND save_key=? AND version=?")
          .bind(1, user_id).bind(2, key).bind(3, all[i].version).step();
      dropped.push_back(all[i].blob);
    }
    return dropped;
  }

  std::int64_t account_bytes(std::int64_t user_id) override {
    std::lock_guard lock(mutex_);
    // Each version is rounded up to whole blocks before summing. If kDiskBlock were 4096, a save
    // of 5000 bytes would give (5000 + 4095) / 4096 = 2 blocks, or 8192 bytes. No saves give 0.
    Statement s(db_, "SELECT COALESCE(SUM((size + ?2 - 1) / ?2), 0) * ?2 FROM save_versions WHERE user_id=?1");
    s.bind(1, user_id).bind(2, kDiskBlock);
    s.step();
    return s.integer(0);
  }

  std::int64_t save_key_count(std::int64_t user_id) override {
    std::lock_guard lock(mutex_);
    // Counts keys, not versions: a key with five versions is 1.
    Statement s(db_, "SELECT COUNT(DISTINCT save_key) FROM save_versions WHERE user_id=?");
    s.bind(1, user_id);
    s.step();
    return s.integer(0);
  }

  std::vector<AccountSummary> accounts() override {
    std::lock_guard lock(mutex_);
    // Subqueries, not joins: joining both tables would pair each token with each save, so 2 tokens
    // and 3 saves would make 6 rows and inflate the sums. The size here is the plain sum, without
    // the rounding of account_bytes.
    Statement s(db_,
                "SELECT u.id, u.username, u.created, u.banned,"
                " (SELECT COUNT(*) FROM tokens t WHERE t.user_id=u.id),"
                " (SELECT COALESCE(MAX(last_used), 0) FROM tokens t WHERE t.user_id=u.id),"
                " (SELECT COALESCE(SUM(size), 0) FROM save_versions v WHERE v.user_id=u.id)"
                " FROM users u ORDER BY u.id");
    std::vector<AccountSummary> out;
    while (s.step())
      out.push_back({s.integer(0), s.text(1), s.integer(2), s.integer(3) != 0, s.integer(4),
                     s.integer(5), s.integer(6)});
    return out;
  }

  bool set_banned(std::int64_t user_id, bool banned) override {
    std::lock_guard lock(mutex_);
    Statement(db_, "UPDATE users SET banned=? WHERE id=?").bind(1, banned ? 1 : 0).bind(2, user_id).step();
    // SQLite counts matched rows even when the value stays the same, so true means the user
    // exists, not that the ban changed.
    return sqlite3_changes(db_) > 0;
  }

  bool set_password_hash(std::int64_t user_id, const std::string& password_hash) override {
    std::lock_guard lock(mutex_);
    Statement(db_, "UPDATE users SET password_hash=? WHERE id=?").bind(1, password_hash).bind(2, user_id).step();
    // False means no such user. The user's tokens are not touched here.
    return sqlite3_changes(db_) > 0;
  }

  std::optional<std::vector<std::string>> delete_user(std::int64_t user_id) override {
    std::lock_guard lock(mutex_);
    // Declared before the query below, so on an early return that query is finalized first and the
    // rollback comes last.
    Transaction tx(db_);
    // The blob values are collected before the rows go, because they cannot be read back
    // afterwards.
    Statement blobs(db_, "SELECT blob FROM save_versions WHERE user_id=?");
    blobs.bind(1, user_id);
    std::vector<std::string> out;
    while (blobs.step()) out.push_back(blobs.text(0));
    // Rows that name the user go before the user's own row, since foreign keys are enforced on
    // this connection. Friends and blocks are cleared in both directions.
    for (const char* sql : {"DELETE FROM save_versions WHERE user_id=?1",
                            "DELETE FROM tokens WHERE user_id=?1",
                            "DELETE FROM friends WHERE user_id=?1 OR friend_id=?1",
                            "DELETE FROM blocks WHERE user_id=?1 OR blocked_id=?1"})
      Statement(db_, sql).bind(1, user_id).step();
    Statement(db_, "DELETE FROM users WHERE id=?").bind(1, user_id).step();
    // nullopt means there was no such user, while an existing user without saves gives an empty
    // list.
    if (sqlite3_changes(db_) == 0) return std::nullopt;  // rolled back
    tx.commit();
    return out;
  }

  void add_invitation(const std::string& digest, std::int64_t created, std::int64_t expires) override {
    std::lock_guard lock(mutex_);
    Statement(db_, "INSERT INTO invitations(digest, created, expires) VALUES(?,?,?)")
        .bind(1, digest).bind(2, created).bind(3, expires).step();
  }

  // Only looks and claims nothing: create_invited_user tests the same conditions again when it
  // uses the invitation. One whose expires equals now is already unusable.
  bool invitation_usable(const std::string& digest, std::int64_t now) override {
    std::lock_guard lock(mutex_);
    Statement s(db_, "SELECT 1 FROM invitations WHERE digest=? AND used_at IS NULL AND expires>?");
    s.bind(1, digest).bind(2, now);
    return s.step();
  }

  // Creates the user and spends the invitation together, or does neither. Both failures return
  // nullopt; taken tells a used name from a bad invitation.
  std::optional<UserRecord> create_invited_user(const std::string& username,
                                                const std::string& password_hash,
                                                std::int64_t now,
                                                const std::string& invitation_digest,
                                                bool& taken) override {
    std::lock_guard lock(mutex_);
    taken = false;
    Transaction tx(db_);
    Statement(db_, "INSERT OR IGNORE INTO users(username, password_hash, created) VALUES(?,?,?)")
        .bind(1, username).bind(2, password_hash).bind(3, now).step();
    if (sqlite3_changes(db_) == 0) {
      taken = true;
      return std::nullopt;
    }
    // The user is inserted first because the invitation records this id in used_by.
    const std::int64_t id = sqlite3_last_insert_rowid(db_);
    // The WHERE clause is the check itself, so testing and claiming are one statement and an
    // invitation cannot be spent twice.
    Statement(db_,
              "UPDATE invitations SET used_by=?, used_at=? "
              "WHERE digest=? AND used_at IS NULL AND expires>?")
        .bind(1, id).bind(2, now).bind(3, invitation_digest).bind(4, now).step();
    // Unknown, used or expired invitation: returning before commit makes tx undo the new user as
    // well.
    if (sqlite3_changes(db_) == 0) return std::nullopt;
    tx.commit();
    return UserRecord{id, username, password_hash, now, false};
  }

  std::vector<std::pair<std::string, SaveVersion>> account_saves(std::int64_t user_id) override {
    std::lock_guard lock(mutex_);
    // Sorted so that a key's versions stand together, newest first.
    Statement s(db_,
                "SELECT save_key, version, updated, size, blob FROM save_versions WHERE user_id=? "
                "ORDER BY save_key, version DESC");
    s.bind(1, user_id);
    std::vector<std::pair<std::string, SaveVersion>> out;
    while (s.step()) out.push_back({s.text(0), {s.integer(1), s.integer(2), s.integer(3), s.text(4)}});
    return out;
  }

 private:
  // Rolls back unless committed.
  class Transaction {
   public:
    explicit Transaction(sqlite3* db) : db_(db) { run("BEGIN IMMEDIATE"); }
    ~Transaction() {
      // A null db_ marks a committed transaction. The result is ignored because a destructor must
      // not throw.
      if (db_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    void commit() {
      run("COMMIT");
      // Reached only when COMMIT succeeded; if it threw, db_ is still set and the destructor rolls
      // back.
      db_ = nullptr;
    }

   private:
    void run(const char* sql) {
      if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
        throw std::runtime_error(std::string("sqlite: ") + sqlite3_errmsg(db_));
    }
    sqlite3* db_;
  };

  void exec(const char* sql) {
    char* message = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) != SQLITE_OK) {
      // Copied before the free, as the text belongs to SQLite's allocator; the message can be
      // null.
      const std::string text = message ? message : "unknown error";
      sqlite3_free(message);
      throw std::runtime_error("sqlite: " + text);
    }
  }

  // Reads columns by position, so the queries that feed it must select id, username,
  // password_hash, created and banned in that order.
  static std::optional<UserRecord> read_user(Statement& s) {
    if (!s.step()) return std::nullopt;
    return UserRecord{s.integer(0), s.text(1), s.text(2), s.integer(3), s.integer(4) != 0};
  }

  // The caller must already hold mutex_, which is not recursive, so locking here would deadlock.
  // prune_save_versions relies on the newest-first order.
  std::vector<SaveVersion> versions_locked(std::int64_t user_id, const std::string& key) {
    Statement s(db_,
                "SELECT version, updated, size, blob FROM save_versions "
                "WHERE user_id=? AND save_key=? ORDER BY version DESC");
    s.bind(1, user_id).bind(2, key);
    std::vector<SaveVersion> out;
    while (s.step()) out.push_back({s.integer(0), s.integer(1), s.integer(2), s.text(3)});
    return out;
  }

  std::mutex mutex_;
  sqlite3* db_ = nullptr;
  // Declared after db_, whose reference it takes.
  StatementCache kept_{db_};
};

}  // namespace

// Throws when the file cannot be opened or migrated; Server::start catches that and returns the
// message as its error.
std::unique_ptr<Database> open_sqlite_database(const std::filesystem::path& path) {
  return std::make_unique<SqliteDatabase>(path);
}

}  // namespace lumetra::master
