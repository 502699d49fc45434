#pragma once
// The netplay lobby: one hosted session per account, kept alive by heartbeats, and the
// presence of players.
//
// The lobby draws every session code itself, so announcing tells nobody which codes others
// hold. With each session it keeps relay tickets: the host's, given with the announcement,
// and one per friend who looked the session up to join it. A relay pairs only a host line
// that carries the host's ticket with a join line that carries a joiner's ticket; a ticket
// dies with its session (a stop, a new announcement or a missed heartbeat).
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "master/accounts.hpp"
#include "master/options.hpp"

namespace lumetra::master {

struct LobbySession {
  std::int64_t host_uid = 0;
  std::string host_name;
  std::string code;    // six characters 0-9, A-F, drawn by the lobby
  std::string ticket;  // the host's relay ticket
  std::string game;
  std::string system;
  std::string core;
  std::int64_t started = 0;  // Unix seconds
  std::chrono::steady_clock::time_point last_beat;
  std::unordered_map<std::int64_t, std::string> join_tickets;  // by joining account
};

struct Presence {
  std::string playing;
  std::int64_t since = 0;  // Unix seconds
};

// Who a relay ticket belongs to.
struct TicketHolder {
  std::int64_t host_uid = 0;  // the account whose session the code is
  std::int64_t user_id = 0;   // the account the ticket was given to
  bool host = false;          // the host's ticket (else a joiner's)
};

// Which account's live session a relay code belongs to (nullopt: none). In one process it is
// the lobby's by_code; a relay process of its own asks the lobby over HTTP.
using CodeLookup = std::function<std::optional<std::int64_t>(const std::string& code)>;
// Whose ticket this is for that code (nullopt: not a live ticket of that code).
using TicketLookup =
    std::function<std::optional<TicketHolder>(const std::string& code, const std::string& ticket)>;

// What the relays ask about codes and tickets.
struct RelayDirectory {
  CodeLookup code;
  TicketLookup ticket;
};

// Whether text is a session code: six characters "0"-"9", "A"-"F".
bool valid_code(std::string_view text);
// Whether text looks like a relay ticket: 32 characters "0"-"9", "a"-"f".
bool valid_ticket(std::string_view text);
// A random session code (six characters "0"-"9", "A"-"F").
std::string draw_code();
// Whether two tickets are the same, compared in constant time; an empty one matches nothing.
bool same_ticket(const std::string& a, const std::string& b);

// The lobby's state. MemoryLobby keeps it in this process; a PostgreSQL lobby keeps it in the
// database, so that lobby processes behind one address share sessions, tickets, presence and
// the announcement limits, and a ticket one of them gave is good with any other.
class Lobby {
 public:
  virtual ~Lobby() = default;

  // Announces (or replaces) the session of host_uid under a fresh code with a fresh host
  // ticket; the session as kept (code and ticket filled in).
  virtual LobbySession announce(LobbySession session) = 0;
  // Counts an announcement by account and by address, unless either has made its limit's
  // worth within the window (Limits::announces_per_*): whether it was counted.
  virtual bool count_announce(std::int64_t host_uid, const std::string& address) = 0;
  virtual bool heartbeat(std::int64_t host_uid) = 0;
  virtual bool stop(std::int64_t host_uid) = 0;
  virtual std::optional<LobbySession> by_host(std::int64_t host_uid) = 0;
  // The live session a relay code belongs to.
  virtual std::optional<LobbySession> by_code(const std::string& code) = 0;
  virtual std::vector<LobbySession> all() = 0;
  // A ticket for user_id to join host_uid's live session (the same one while the session
  // lasts); nullopt when host_uid hosts nothing.
  virtual std::optional<std::string> join_ticket(std::int64_t host_uid, std::int64_t user_id) = 0;
  // Withdraws user_id's ticket for host_uid's session (the two are no longer friends).
  virtual void revoke_join_ticket(std::int64_t host_uid, std::int64_t user_id) = 0;
  virtual std::optional<TicketHolder> ticket_holder(const std::string& code, const std::string& ticket) = 0;

  virtual void set_presence(std::int64_t user_id, std::string playing, std::int64_t now) = 0;
  virtual std::optional<Presence> presence(std::int64_t user_id) = 0;
};

// The lobby in this process's memory: a restart forgets it, and hosts announce again within
// one heartbeat.
class MemoryLobby final : public Lobby {
 public:
  explicit MemoryLobby(std::chrono::seconds expiry, const Limits& limits = {})
      : expiry_(expiry),
        account_announces_(limits.announces_per_account, std::chrono::seconds(limits.announce_window_s)),
        address_announces_(limits.announces_per_address, std::chrono::seconds(limits.announce_window_s)) {}

  LobbySession announce(LobbySession session) override;
  bool count_announce(std::int64_t host_uid, const std::string& address) override;
  bool heartbeat(std::int64_t host_uid) override;
  bool stop(std::int64_t host_uid) override;
  std::optional<LobbySession> by_host(std::int64_t host_uid) override;
  std::optional<LobbySession> by_code(const std::string& code) override;
  std::vector<LobbySession> all() override;
  std::optional<std::string> join_ticket(std::int64_t host_uid, std::int64_t user_id) override;
  void revoke_join_ticket(std::int64_t host_uid, std::int64_t user_id) override;
  std::optional<TicketHolder> ticket_holder(const std::string& code, const std::string& ticket) override;
  void set_presence(std::int64_t user_id, std::string playing, std::int64_t now) override;
  std::optional<Presence> presence(std::int64_t user_id) override;

 private:
  void expire_locked();
  std::chrono::seconds expiry_;
  WindowCounter account_announces_;  // by account id
  WindowCounter address_announces_;  // by address
  // No session expires before this (a lower bound), so most calls skip the sweep over all.
  std::chrono::steady_clock::time_point first_expiry_{};
  std::mutex mutex_;
  std::unordered_map<std::int64_t, LobbySession> sessions_;
  std::unordered_map<std::string, std::int64_t> codes_;
  std::unordered_map<std::int64_t, Presence> presence_;
};

class PgPool;
// The lobby in the PostgreSQL database of pool (its tables made by open_postgres_database).
// Sessions expire by the database's clock, so the machines' clocks need not agree.
std::unique_ptr<Lobby> open_postgres_lobby(std::shared_ptr<PgPool> pool, const Limits& limits);

// The relays' questions answered by this process's lobby.
RelayDirectory local_directory(Lobby& lobby);
// A relay process's questions put to the lobby at lobby_url (GET /api/relay/code/<code> with
// the X-Relay-Key header, and X-Relay-Ticket for a ticket). Answers are kept for a while so a
// burst of registrations asks once, and each code is asked about a bounded number of times a
// second, so a flood of made-up tickets never turns into a flood of requests.
RelayDirectory remote_directory(const std::string& lobby_url, const std::string& key);

}  // namespace lumetra::master
