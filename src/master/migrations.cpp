/*
 * Brings a SQLite database's schema up to date by running numbered SQL steps in order. migrate
 * reads the version the database carries, runs the steps above it and stamps the new number, all
 * inside one write transaction. An error on the way becomes a std::runtime_error, which causes a
 * rollback and then goes on to the caller. The steps must stand in ascending order, because the
 * last entry is taken as the newest version.
 */
#include "master/migrations.hpp"

#include <sqlite3.h>

#include <stdexcept>

namespace lumetra::master {
namespace {

// The schema as it was when versions began to be kept. IF NOT EXISTS, so that it also carries
// a database of that time forward unchanged.
const char* const kVersion1 = R"sql(
CREATE TABLE IF NOT EXISTS users (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  username TEXT NOT NULL UNIQUE COLLATE NOCASE,
  password_hash TEXT NOT NULL,
  created INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS tokens (
  digest TEXT PRIMARY KEY,
  user_id INTEGER NOT NULL REFERENCES users(id),
  created INTEGER NOT NULL,
  last_used INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS tokens_user ON tokens(user_id);
CREATE TABLE IF NOT EXISTS friends (
  user_id INTEGER NOT NULL REFERENCES users(id),
  friend_id INTEGER NOT NULL REFERENCES users(id),
  added INTEGER NOT NULL DEFAULT (strftime('%s','now')),
  PRIMARY KEY (user_id, friend_id));
CREATE INDEX IF NOT EXISTS friends_back ON friends(friend_id);
CREATE TABLE IF NOT EXISTS save_versions (
  user_id INTEGER NOT NULL REFERENCES users(id),
  save_key TEXT NOT NULL,
  version INTEGER NOT NULL,
  updated INTEGER NOT NULL,
  size INTEGER NOT NULL,
  blob TEXT NOT NULL,
  PRIMARY KEY (user_id, save_key, version));
)sql";

// SQLite allocates message, so its text is copied out before sqlite3_free. Without a message, the
// connection's last error is used.
void exec(sqlite3* db, const std::string& sql) {
  char* message = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
    const std::string text = message ? message : sqlite3_errmsg(db);
    sqlite3_free(message);
    throw std::runtime_error("sqlite: " + text);
  }
}

bool has_table(sqlite3* db, const char* name) {
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db, "SELECT 1 FROM sqlite_master WHERE type='table' AND name=?", -1, &stmt,
                     nullptr);
  // SQLITE_STATIC makes SQLite keep the pointer without copying, so name has to live until the
  // statement is finalized.
  sqlite3_bind_text(stmt, 1, name, -1, SQLITE_STATIC);
  const bool found = sqlite3_step(stmt) == SQLITE_ROW;
  sqlite3_finalize(stmt);
  return found;
}

}  // namespace

const std::vector<Migration>& migrations() {
  static const std::vector<Migration> list = {
      {1, kVersion1},
      {2, "ALTER TABLE users ADD COLUMN banned INTEGER NOT NULL DEFAULT 0;"
          "CREATE TABLE invitations (digest TEXT PRIMARY KEY, created INTEGER NOT NULL,"
          " expires INTEGER NOT NULL, used_by INTEGER REFERENCES users(id) ON DELETE SET NULL,"
          " used_at INTEGER);"},
      {3, "CREATE TABLE blocks (user_id INTEGER NOT NULL REFERENCES users(id),"
          " blocked_id INTEGER NOT NULL REFERENCES users(id),"
          " added INTEGER NOT NULL DEFAULT (strftime('%s','now')),"
          " PRIMARY KEY (user_id, blocked_id));"},
      {4, "ALTER TABLE tokens ADD COLUMN device TEXT NOT NULL DEFAULT '';"},
  };
  return list;
}

int schema_version() { return migrations().back().version; }

int database_version(sqlite3* db) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &stmt, nullptr) != SQLITE_OK)
    throw std::runtime_error(std::string("sqlite: ") + sqlite3_errmsg(db));
  const int version = sqlite3_step(stmt) == SQLITE_ROW ? sqlite3_column_int(stmt, 0) : 0;
  sqlite3_finalize(stmt);
  return version;
}

void migrate(sqlite3* db, const std::vector<Migration>& list) {
  const int newest = list.empty() ? 0 : list.back().version;
  // taken as a writer at once, so two processes opening a new database never both migrate it
  exec(db, "BEGIN IMMEDIATE");
  try {
    // Read only once the write lock is held: a process that waited at BEGIN then sees the version
    // the other one committed and does not repeat its steps.
    int version = database_version(db);
    if (version == 0 && has_table(db, "users")) version = 1;  // from before versions were kept
    if (version > newest)
      throw std::runtime_error("the database is of schema version " + std::to_string(version) +
                               ", newer than this lumetra-master knows (" +
                               std::to_string(newest) + "); run a newer lumetra-master");
    for (const auto& step : list) {
      // With user_version 2 and the four steps above, 1 and 2 are skipped, 3 and 4 run, and
      // version ends at 4.
      if (step.version <= version) continue;
      exec(db, step.sql);
      version = step.version;
    }
    exec(db, "PRAGMA user_version = " + std::to_string(version));
    exec(db, "COMMIT");
  } catch (...) {
    // Called directly rather than through exec, since a failing ROLLBACK would otherwise throw and
    // hide the first error.
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
}

}  // namespace lumetra::master
