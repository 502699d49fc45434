#pragma once
// PostgreSQL for the master server: a few connections shared by the request threads, and the
// schema as an ordered list of steps like master.db's (see migrations.hpp). Several lobby
// processes on several machines may open the same database; each statement goes out with its
// values as parameters, never pasted into the SQL text.
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "master/migrations.hpp"

struct pg_conn;
struct pg_result;

namespace lumetra::master {

// A statement that failed, with its SQLSTATE ("23505": a unique key already held).
class PgError : public std::runtime_error {
 public:
  PgError(const std::string& message, std::string state)
      : std::runtime_error(message), state_(std::move(state)) {}
  const std::string& state() const { return state_; }

 private:
  std::string state_;
};

// A statement's value: text, a number or NULL.
class PgValue {
 public:
  PgValue(std::nullopt_t) {}                         // NOLINT: NULL reads naturally in a parameter list
  PgValue(const std::string& text) : text_(text) {}  // NOLINT
  PgValue(const char* text) : text_(text) {}         // NOLINT
  PgValue(std::int64_t number) : text_(std::to_string(number)) {}  // NOLINT
  PgValue(int number) : text_(std::to_string(number)) {}           // NOLINT
  PgValue(bool flag) : text_(flag ? "true" : "false") {}           // NOLINT
  const char* c_str() const { return text_ ? text_->c_str() : nullptr; }
  int size() const { return text_ ? static_cast<int>(text_->size()) : 0; }

 private:
  std::optional<std::string> text_;
};

// The rows of one statement, read as text and numbers.
class PgRows {
 public:
  explicit PgRows(pg_result* result) : result_(result) {}
  PgRows(PgRows&& other) noexcept : result_(other.result_) { other.result_ = nullptr; }
  PgRows(const PgRows&) = delete;
  PgRows& operator=(const PgRows&) = delete;
  PgRows& operator=(PgRows&&) = delete;
  ~PgRows();
  int size() const;
  bool empty() const { return size() == 0; }
  // Rows changed by an INSERT, UPDATE or DELETE.
  std::int64_t changed() const;
  std::string text(int row, int col) const;
  std::int64_t integer(int row, int col) const;
  bool flag(int row, int col) const;
  bool null(int row, int col) const;

 private:
  pg_result* result_;
};

class PgPool;

// One connection, lent to one thread until it goes out of scope.
class PgSession {
 public:
  PgSession(PgPool& pool, pg_conn* conn) : pool_(&pool), conn_(conn) {}
  PgSession(PgSession&& other) noexcept : pool_(other.pool_), conn_(other.conn_) { other.conn_ = nullptr; }
  PgSession(const PgSession&) = delete;
  PgSession& operator=(const PgSession&) = delete;
  PgSession& operator=(PgSession&&) = delete;
  ~PgSession();
  // Runs one statement; throws PgError when it fails.
  PgRows run(const char* sql, const std::vector<PgValue>& params = {});
  // Runs fixed statements without values (schema steps), several at once.
  void script(const char* sql);
  // Statements between begin() and commit() are one transaction; one left open when the
  // session ends is rolled back.
  void begin() {
    run("BEGIN");
    open_transaction_ = true;
  }
  void commit() {
    run("COMMIT");
    open_transaction_ = false;
  }

 private:
  PgPool* pool_;
  pg_conn* conn_;
  bool open_transaction_ = false;
};

class PgPool {
 public:
  // Connects (size connections) to the database at uri; throws std::runtime_error, with a
  // message that never holds the uri's password, when it cannot.
  PgPool(const std::string& uri, int size);
  ~PgPool();
  PgPool(const PgPool&) = delete;
  PgPool& operator=(const PgPool&) = delete;
  // A connection, waiting for one to come free.
  PgSession session();
  // Where the database is, for the log: "host/database", never the password.
  std::string where() const { return where_; }

 private:
  friend class PgSession;
  void give_back(pg_conn* conn, bool healthy);
  std::string uri_;
  std::string where_;
  std::mutex mutex_;
  std::condition_variable freed_;
  std::vector<pg_conn*> idle_;
  std::vector<pg_conn*> all_;
};

// Every step of the PostgreSQL schema, oldest first: accounts and saves as in master.db, and
// the lobby's live state that processes share.
const std::vector<Migration>& postgres_migrations();
// Runs the steps newer than the database's version in one transaction, one process at a time
// (the others wait and then find nothing to do); throws std::runtime_error, the database
// unchanged, on a failure or a database newer than list.
void migrate_postgres(PgPool& pool, const std::vector<Migration>& list = postgres_migrations());

}  // namespace lumetra::master
