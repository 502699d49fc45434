// The lobby in PostgreSQL: every lobby process behind one address reads and writes the same
// sessions, tickets, presence and announcement counts. A session is live while its last beat,
// by the database's clock, is younger than the expiry; dead rows go at the next announcement.
#include <stdexcept>

#include "master/lobby.hpp"
#include "master/postgres.hpp"
#include "util/random.hpp"

namespace lumetra::master {
namespace {

// The live-session test, with the expiry in milliseconds as parameter $N.
#define LIVE(n) "last_beat > clock_timestamp() - $" #n "::bigint * interval '1 millisecond'"

// The order must match the column numbers in read_session; change both together.
constexpr const char* kColumns = "host_uid, host_name, code, ticket, game, system, core, started";

// Lock classes of pg_advisory_xact_lock(class, key) for the announcement counts.
constexpr int kAccountLock = 1;
// A separate class keeps an account and an address from contending for one lock when their hashes
// are equal.
constexpr int kAddressLock = 2;

// Reads the columns of kColumns. last_beat is this process's present time, not the stored beat: a
// steady_clock value means nothing to other machines, and the query has already judged liveness.
// join_tickets is left unfilled.
LobbySession read_session(const PgRows& rows, int i) {
  LobbySession s;
  s.host_uid = rows.integer(i, 0);
  s.host_name = rows.text(i, 1);
  s.code = rows.text(i, 2);
  s.ticket = rows.text(i, 3);
  s.game = rows.text(i, 4);
  s.system = rows.text(i, 5);
  s.core = rows.text(i, 6);
  s.started = rows.integer(i, 7);
  s.last_beat = std::chrono::steady_clock::now();
  return s;
}

// Sessions, tickets and counts live in the tables alone; the object holds just the pool and the
// limits, so any process can answer for any host. In each query the number given to LIVE must be
// the position of expiry_ms_ in the parameter list.
class PostgresLobby final : public Lobby {
 public:
  // Limits come in seconds and the SQL intervals count milliseconds: an expiry of 30 becomes
  // 30000.
  PostgresLobby(std::shared_ptr<PgPool> pool, const Limits& limits)
      : pool_(std::move(pool)),
        expiry_ms_(limits.session_expiry_s * 1000),
        per_account_(limits.announces_per_account),
        per_address_(limits.announces_per_address),
        window_ms_(limits.announce_window_s * 1000) {}

  // Replaces the host's session with a new one under a new code and ticket, and returns it as
  // stored. All of it is one transaction, so on failure the previous session is still there.
  LobbySession announce(LobbySession session) override {
    auto db = pool_->session();
    db.begin();
    // Clears the host's old row and expired rows of all hosts first, which also frees the codes
    // they held.
    db.run("DELETE FROM lobby_sessions WHERE host_uid = $1::bigint OR NOT (" LIVE(2) ")",
           {session.host_uid, expiry_ms_});
    session.ticket = util::random_hex(16);
    session.join_tickets.clear();
    // a fresh code every time: a code another session holds is drawn again
    for (int attempt = 0;; ++attempt) {
      // Attempts 0 to 31 each draw a code; the throw then leaves the transaction open, so the
      // deletes above are rolled back.
      if (attempt == 32) throw std::runtime_error("lobby: no free session code found");
      session.code = draw_code();
      // DO NOTHING turns a conflict into an empty result. A unique-key error would abort the
      // transaction and make another draw in it impossible.
      const auto rows = db.run(
          "INSERT INTO lobby_sessions (host_uid, host_name, code, ticket, game, system, core, started) "
          "VALUES ($1::bigint, $2, $3, $4, $5, $6, $7, $8::bigint) ON CONFLICT DO NOTHING RETURNING host_uid",
          {session.host_uid, session.host_name, session.code, session.ticket, session.game, session.system,
           session.core, session.started});
      if (!rows.empty()) break;
    }
    db.commit();
    session.last_beat = std::chrono::steady_clock::now();
    return session;
  }

  // Admits an announcement when both the account and the address are under their limits within the
  // window, and records it in the same transaction. The locks last until commit, so the next
  // process counts what this one added.
  bool count_announce(std::int64_t host_uid, const std::string& address) override {
    auto db = pool_->session();
    db.begin();
    // one process at a time per account and per address, so parallel announcements through
    // different processes cannot all pass the count before any is added
    db.run("SELECT pg_advisory_xact_lock($1::integer, hashtext($2))",
           {kAccountLock, std::to_string(host_uid)});
    // Account lock first, then address: with one fixed order two calls cannot each hold the lock
    // the other waits for.
    db.run("SELECT pg_advisory_xact_lock($1::integer, hashtext($2))", {kAddressLock, address});
    // Rows older than the window go before the count, which therefore needs no time test of its
    // own.
    db.run("DELETE FROM lobby_events WHERE at <= clock_timestamp() - $1::bigint * interval '1 millisecond'",
           {window_ms_});
    const auto counts = db.run(
        "SELECT count(*) FILTER (WHERE kind = 'account' AND key = $1),"
        " count(*) FILTER (WHERE kind = 'address' AND key = $2) FROM lobby_events "
        "WHERE (kind = 'account' AND key = $1) OR (kind = 'address' AND key = $2)",
        {std::to_string(host_uid), address});
    // With per_account_ 5, four earlier events let this one in as the fifth and the next is
    // refused. A refusal adds no event, so retrying does not lengthen the wait.
    if (counts.integer(0, 0) >= per_account_ || counts.integer(0, 1) >= per_address_) {
      // Commits even though nothing was admitted, to keep the cleanup and release the locks.
      db.commit();
      return false;
    }
    db.run("INSERT INTO lobby_events (kind, key) VALUES ('account', $1), ('address', $2)",
           {std::to_string(host_uid), address});
    db.commit();
    return true;
  }

  // The live test keeps a late beat from reviving an expired session; false tells the host it must
  // announce again.
  bool heartbeat(std::int64_t host_uid) override {
    return pool_->session()
               .run(
                   "UPDATE lobby_sessions SET last_beat = clock_timestamp() WHERE host_uid = $1::bigint "
                   "AND " LIVE(2),
                   {host_uid, expiry_ms_})
               .changed() > 0;
  }

  // Deletes the row even when it has expired, but gives true only if it was still live; RETURNING
  // tests the deleted row.
  bool stop(std::int64_t host_uid) override {
    const auto rows =
        pool_->session().run("DELETE FROM lobby_sessions WHERE host_uid = $1::bigint RETURNING (" LIVE(2) ")",
                             {host_uid, expiry_ms_});
    return !rows.empty() && rows.flag(0, 0);
  }

  std::optional<LobbySession> by_host(std::int64_t host_uid) override {
    // kColumns is a pointer, not a literal, so the text is joined at run time; the temporary
    // string lasts until run() has returned.
    const auto rows = pool_->session().run(
        (std::string("SELECT ") + kColumns + " FROM lobby_sessions WHERE host_uid = $1::bigint AND " LIVE(2))
            .c_str(),
        {host_uid, expiry_ms_});
    if (rows.empty()) return std::nullopt;
    return read_session(rows, 0);
  }

  std::optional<LobbySession> by_code(const std::string& code) override {
    const auto rows = pool_->session().run(
        (std::string("SELECT ") + kColumns + " FROM lobby_sessions WHERE code = $1 AND " LIVE(2)).c_str(),
        {code, expiry_ms_});
    if (rows.empty()) return std::nullopt;
    return read_session(rows, 0);
  }

  // The expiry is the only parameter here, hence LIVE(1). The rows come in no particular order.
  std::vector<LobbySession> all() override {
    const auto rows = pool_->session().run(
        (std::string("SELECT ") + kColumns + " FROM lobby_sessions WHERE " LIVE(1)).c_str(), {expiry_ms_});
    std::vector<LobbySession> out;
    out.reserve(static_cast<std::size_t>(rows.size()));
    for (int i = 0; i < rows.size(); ++i) out.push_back(read_session(rows, i));
    return out;
  }

  // Selecting from lobby_sessions makes a live session the condition: without one nothing is
  // inserted and the result is nullopt. On a conflict the update sets the ticket to itself,
  // because DO NOTHING would return no row and the stored ticket could not be read back. The new
  // random one is then discarded.
  std::optional<std::string> join_ticket(std::int64_t host_uid, std::int64_t user_id) override {
    // the ticket already given stays; a new one only when there is none
    const auto rows = pool_->session().run(
        "INSERT INTO lobby_join_tickets (host_uid, user_id, ticket) "
        "SELECT host_uid, $2::bigint, $3 FROM lobby_sessions WHERE host_uid = $1::bigint AND " LIVE(4) " "
        "ON CONFLICT (host_uid, user_id) DO UPDATE SET ticket = lobby_join_tickets.ticket RETURNING ticket",
        {host_uid, user_id, util::random_hex(16), expiry_ms_});
    if (rows.empty()) return std::nullopt;
    return rows.text(0, 0);
  }

  // After this, join_ticket draws a different ticket for the same user; a row that is not there is
  // no error.
  void revoke_join_ticket(std::int64_t host_uid, std::int64_t user_id) override {
    pool_->session().run(
        "DELETE FROM lobby_join_tickets WHERE host_uid = $1::bigint AND user_id = $2::bigint",
        {host_uid, user_id});
  }

  // Finds whom a ticket belongs to within the live session of this code: the host, or a user given
  // a join ticket.
  std::optional<TicketHolder> ticket_holder(const std::string& code, const std::string& ticket) override {
    if (!valid_ticket(ticket)) return std::nullopt;
    // the session's tickets are compared here, in constant time, rather than by the database
    const auto rows = pool_->session().run(
        "SELECT s.host_uid, s.ticket, j.user_id, j.ticket FROM lobby_sessions s "
        "LEFT JOIN lobby_join_tickets j ON j.host_uid = s.host_uid WHERE s.code = $1 AND s." LIVE(2),
        {code, expiry_ms_});
    if (rows.empty()) return std::nullopt;
    const std::int64_t host = rows.integer(0, 0);
    // Each joined row repeats the host's own ticket, so row 0 is enough. The LEFT JOIN keeps that
    // row even when there are no join tickets.
    if (same_ticket(ticket, rows.text(0, 1))) return TicketHolder{host, host, true};
    // A session without join tickets has one row whose user_id is NULL; it is skipped rather than
    // compared.
    for (int i = 0; i < rows.size(); ++i)
      if (!rows.null(i, 2) && same_ticket(ticket, rows.text(i, 3)))
        return TicketHolder{host, rows.integer(i, 2), false};
    return std::nullopt;
  }

  // One row per user: a later call overwrites both the text and its start time.
  void set_presence(std::int64_t user_id, std::string playing, std::int64_t now) override {
    pool_->session().run(
        "INSERT INTO lobby_presence (user_id, playing, since) VALUES ($1::bigint, $2, $3::bigint) "
        "ON CONFLICT (user_id) DO UPDATE SET playing = EXCLUDED.playing, since = EXCLUDED.since",
        {user_id, playing, now});
  }

  // Gives the last value written, however old; unlike sessions, presence has no expiry test.
  std::optional<Presence> presence(std::int64_t user_id) override {
    const auto rows = pool_->session().run(
        "SELECT playing, since FROM lobby_presence WHERE user_id = $1::bigint", {user_id});
    if (rows.empty()) return std::nullopt;
    return Presence{rows.text(0, 0), rows.integer(0, 1)};
  }

 private:
  std::shared_ptr<PgPool> pool_;
  std::int64_t expiry_ms_;
  std::int64_t per_account_;
  std::int64_t per_address_;
  std::int64_t window_ms_;
};

#undef LIVE

}  // namespace

// Runs no migrations, unlike open_postgres_database, so the lobby tables must exist before the
// first call.
std::unique_ptr<Lobby> open_postgres_lobby(std::shared_ptr<PgPool> pool, const Limits& limits) {
  return std::make_unique<PostgresLobby>(std::move(pool), limits);
}

}  // namespace lumetra::master
