/*
 * Wraps libpq in a fixed pool of connections, sessions that borrow one connection each, and result
 * objects that free what libpq returned. A caller takes a session from the pool, runs statements
 * on it and reads the rows; when the session ends, its connection goes back for the next caller.
 * Failures come out as exceptions, and a transaction still open at the end of a session is rolled
 * back. migrate_postgres uses the same path to bring the schema up to date under a lock shared by
 * all processes.
 */
#include "master/postgres.hpp"

#include <libpq-fe.h>

#include <stdexcept>

namespace lumetra::master {
namespace {

// The first step brings a new database to what master.db holds at its version 4, and adds the
// lobby's live state. Users' names are unique without case, as in master.db. The lobby's
// tables are unlogged: a heartbeat then costs no write-ahead log and no flush, and a crash of
// the database empties them, as a restart empties a lobby in memory (hosts announce again
// within one heartbeat).
const char* const kVersion1 = R"sql(
CREATE TABLE users (
  id BIGSERIAL PRIMARY KEY,
  username TEXT NOT NULL,
  password_hash TEXT NOT NULL,
  created BIGINT NOT NULL,
  banned BOOLEAN NOT NULL DEFAULT false);
CREATE UNIQUE INDEX users_name ON users (lower(username));
CREATE TABLE tokens (
  id BIGSERIAL PRIMARY KEY,
  digest TEXT NOT NULL UNIQUE,
  user_id BIGINT NOT NULL REFERENCES users(id),
  created BIGINT NOT NULL,
  last_used BIGINT NOT NULL,
  device TEXT NOT NULL DEFAULT '');
CREATE INDEX tokens_user ON tokens (user_id);
CREATE TABLE friends (
  user_id BIGINT NOT NULL REFERENCES users(id),
  friend_id BIGINT NOT NULL REFERENCES users(id),
  added BIGINT NOT NULL DEFAULT extract(epoch FROM now())::bigint,
  seq BIGSERIAL,
  PRIMARY KEY (user_id, friend_id));
CREATE INDEX friends_back ON friends (friend_id);
CREATE TABLE blocks (
  user_id BIGINT NOT NULL REFERENCES users(id),
  blocked_id BIGINT NOT NULL REFERENCES users(id),
  added BIGINT NOT NULL DEFAULT extract(epoch FROM now())::bigint,
  seq BIGSERIAL,
  PRIMARY KEY (user_id, blocked_id));
CREATE TABLE save_versions (
  user_id BIGINT NOT NULL REFERENCES users(id),
  save_key TEXT NOT NULL,
  version BIGINT NOT NULL,
  updated BIGINT NOT NULL,
  size BIGINT NOT NULL,
  blob TEXT NOT NULL,
  PRIMARY KEY (user_id, save_key, version));
CREATE TABLE invitations (
  digest TEXT PRIMARY KEY,
  created BIGINT NOT NULL,
  expires BIGINT NOT NULL,
  used_by BIGINT REFERENCES users(id) ON DELETE SET NULL,
  used_at BIGINT);
CREATE UNLOGGED TABLE lobby_sessions (
  host_uid BIGINT PRIMARY KEY,
  host_name TEXT NOT NULL,
  code TEXT NOT NULL UNIQUE,
  ticket TEXT NOT NULL,
  game TEXT NOT NULL,
  system TEXT NOT NULL,
  core TEXT NOT NULL,
  started BIGINT NOT NULL,
  last_beat TIMESTAMPTZ NOT NULL DEFAULT clock_timestamp());
CREATE INDEX lobby_sessions_beat ON lobby_sessions (last_beat);
CREATE UNLOGGED TABLE lobby_join_tickets (
  host_uid BIGINT NOT NULL REFERENCES lobby_sessions(host_uid) ON DELETE CASCADE,
  user_id BIGINT NOT NULL,
  ticket TEXT NOT NULL,
  PRIMARY KEY (host_uid, user_id));
CREATE UNLOGGED TABLE lobby_presence (
  user_id BIGINT PRIMARY KEY,
  playing TEXT NOT NULL,
  since BIGINT NOT NULL);
CREATE UNLOGGED TABLE lobby_events (
  kind TEXT NOT NULL,
  key TEXT NOT NULL,
  at TIMESTAMPTZ NOT NULL DEFAULT clock_timestamp());
CREATE INDEX lobby_events_key ON lobby_events (kind, key, at);
)sql";

// Any number all lumetra-master processes agree on: the lock taken while the schema changes.
constexpr std::int64_t kSchemaLock = 0x4c554d4d41535452;  // "LUMMASTR"

// libpq ends its messages with a newline, which is trimmed so that the text fits inside a longer
// one. conn is null when libpq could not even allocate the connection.
std::string connection_error(pg_conn* conn) {
  std::string text = conn ? PQerrorMessage(conn) : "out of memory";
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

}  // namespace

PgRows::~PgRows() { PQclear(result_); }
int PgRows::size() const { return PQntuples(result_); }
// libpq gives an empty string for commands that have no row count, such as CREATE TABLE, and that
// reads as 0.
std::int64_t PgRows::changed() const {
  const char* n = PQcmdTuples(result_);
  return n && *n ? std::stoll(n) : 0;
}
// SQL NULL comes out as an empty string here; null() tells the two apart.
std::string PgRows::text(int row, int col) const {
  return std::string(PQgetvalue(result_, row, col), static_cast<std::size_t>(PQgetlength(result_, row, col)));
}
// SQL NULL reads as 0, and text that does not start with a number makes stoll throw.
std::int64_t PgRows::integer(int row, int col) const {
  if (PQgetisnull(result_, row, col)) return 0;
  return std::stoll(PQgetvalue(result_, row, col));
}
// Results arrive in text format, where a boolean is "t" or "f". NULL has an empty value and so
// reads as false.
bool PgRows::flag(int row, int col) const {
  const char* v = PQgetvalue(result_, row, col);
  return v && v[0] == 't';
}
bool PgRows::null(int row, int col) const { return PQgetisnull(result_, row, col) != 0; }

PgSession::~PgSession() {
  if (!conn_) return;
  // Must happen before the connection is handed back, or the next borrower would work inside this
  // transaction. The status is read afterwards, so a connection found broken by the ROLLBACK is
  // reported as unhealthy.
  if (open_transaction_) PQclear(PQexec(conn_, "ROLLBACK"));
  pool_->give_back(conn_, PQstatus(conn_) == CONNECTION_OK);
}

// Runs a single statement, with the values sent apart from the SQL text. No parameter types are
// given, so the server infers them, and a cast such as $1::bigint settles them where needed. The
// final 0 asks for results as text, which integer() and flag() rely on.
PgRows PgSession::run(const char* sql, const std::vector<PgValue>& params) {
  std::vector<const char*> values;
  std::vector<int> lengths;
  values.reserve(params.size());
  lengths.reserve(params.size());
  // These pointers borrow from params, which outlives the call, so nothing is copied.
  for (const auto& p : params) {
    values.push_back(p.c_str());
    lengths.push_back(p.size());
  }
  PGresult* result = PQexecParams(conn_, sql, static_cast<int>(params.size()), nullptr, values.data(),
                                  lengths.data(), nullptr, 0);
  const auto status = PQresultStatus(result);
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
    // the primary message only: a detail may quote the values, and a value may be a digest
    const char* primary = PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY);
    // A failure with no server message behind it, such as a lost connection, has no primary field,
    // so the connection's own message stands in.
    std::string message = primary && *primary ? primary : connection_error(conn_);
    while (!message.empty() && message.back() == '\n') message.pop_back();
    const char* state = PQresultErrorField(result, PG_DIAG_SQLSTATE);
    std::string code = state ? state : "";
    // primary and state point into result, so both were copied into strings before this frees it.
    PQclear(result);
    throw PgError("postgresql: " + message, std::move(code));
  }
  return PgRows(result);
}

// Unlike run, this takes several statements in one text, as the schema steps need, but no
// parameters. The server stops at the first statement that fails.
void PgSession::script(const char* sql) {
  PGresult* result = PQexec(conn_, sql);
  const auto status = PQresultStatus(result);
  const bool ok = status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
  const std::string message = ok ? std::string() : connection_error(conn_);
  PQclear(result);
  if (!ok) throw std::runtime_error("postgresql: " + message);
}

PgPool::PgPool(const std::string& uri, int size) : uri_(uri) {
  // libpq's own word on a malformed address may quote a piece of it, password and all
  char* parse_error = nullptr;
  PQconninfoOption* parsed = PQconninfoParse(uri_.c_str(), &parse_error);
  PQfreemem(parse_error);
  if (!parsed) throw std::runtime_error("the PostgreSQL address is not a valid connection URI");
  PQconninfoFree(parsed);
  try {
    // All connections are opened up front, and one failure fails the whole pool. size has to be at
    // least 1, since session() would otherwise wait forever.
    for (int i = 0; i < size; ++i) {
      pg_conn* conn = PQconnectdb(uri_.c_str());
      if (PQstatus(conn) != CONNECTION_OK) {
        const std::string message = connection_error(conn);
        // This connection is not in all_ yet, so the catch block below would miss it. Its message
        // was copied first because it belongs to the connection.
        PQfinish(conn);
        throw std::runtime_error("cannot connect to the PostgreSQL database: " + message);
      }
      // Taken from the first connection, and made of host and database name only, so no user or
      // password gets into it.
      if (where_.empty()) {
        const char* host = PQhost(conn);
        const char* db = PQdb(conn);
        where_ = std::string(host ? host : "") + "/" + (db ? db : "");
      }
      all_.push_back(conn);
      idle_.push_back(conn);
    }
  } catch (...) {
    // The destructor does not run for an object whose constructor threw, so the connections opened
    // so far are closed here.
    for (auto* conn : all_) PQfinish(conn);
    throw;
  }
}

// Every session must have ended by now, since a session hands its connection back through its
// pointer to the pool.
PgPool::~PgPool() {
  for (auto* conn : all_) PQfinish(conn);
}

// Waits without a time limit until a connection is idle. A thread that already holds a session can
// therefore block itself by asking for another when the pool is used up.
PgSession PgPool::session() {
  std::unique_lock lock(mutex_);
  freed_.wait(lock, [this] { return !idle_.empty(); });
  pg_conn* conn = idle_.back();
  idle_.pop_back();
  return PgSession(*this, conn);
}

void PgPool::give_back(pg_conn* conn, bool healthy) {
  // a connection the server closed (a restart, a fail-over) is opened again before its next use
  if (!healthy) PQreset(conn);
  {
    // The reset above runs outside the lock, so a slow reconnect does not hold up other sessions.
    // The connection goes back even if the reset failed; its next session then fails and triggers
    // another reset when it ends.
    std::lock_guard lock(mutex_);
    idle_.push_back(conn);
  }
  freed_.notify_one();
}

const std::vector<Migration>& postgres_migrations() {
  static const std::vector<Migration> list = {
      {1, kVersion1},
  };
  return list;
}

void migrate_postgres(PgPool& pool, const std::vector<Migration>& list) {
  const int newest = list.empty() ? 0 : list.back().version;
  auto db = pool.session();
  db.begin();
  // Held until the transaction ends. It comes before the table is created and the version is read,
  // so a second process waits here instead of running the same steps alongside the first.
  db.run("SELECT pg_advisory_xact_lock($1::bigint)", {kSchemaLock});
  db.script("CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)");
  // MAX over an empty table is NULL, so COALESCE makes a new database version 0, and there is
  // always one row to read.
  const auto rows = db.run("SELECT COALESCE(MAX(version), 0) FROM schema_version");
  int version = static_cast<int>(rows.integer(0, 0));
  if (version > newest)
    throw std::runtime_error("the database is of schema version " + std::to_string(version) +
                             ", newer than this lumetra-master knows (" + std::to_string(newest) +
                             "); run a newer lumetra-master");
  // A new database goes from 0 through step 1; one already at 1 skips it. PostgreSQL rolls back
  // schema changes too, so a failing step leaves none of them behind.
  for (const auto& step : list) {
    if (step.version <= version) continue;
    db.script(step.sql);
    version = step.version;
  }
  // The old row is replaced, so the table holds just the current version.
  db.run("DELETE FROM schema_version");
  db.run("INSERT INTO schema_version (version) VALUES ($1::integer)", {version});
  db.commit();
}

}  // namespace lumetra::master
