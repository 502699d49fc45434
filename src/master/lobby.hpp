#pragma once
// The netplay lobby: one hosted session per account, kept alive by heartbeats, and the
// presence of players. Everything here lives in memory; a restart forgets it, and hosts
// announce again within one heartbeat.
//
// The lobby draws every session code itself, so announcing tells nobody which codes others
// hold. With each session it keeps relay tickets: the host's, given with the announcement,
// and one per friend who looked the session up to join it. A relay pairs only a host line
// that carries the host's ticket with a join line that carries a joiner's ticket; a ticket
// dies with its session (a stop, a new announcement or a missed heartbeat).
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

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

class Lobby {
 public:
  explicit Lobby(std::chrono::seconds expiry) : expiry_(expiry) {}

  // Announces (or replaces) the session of host_uid under a fresh code with a fresh host
  // ticket; the session as kept (code and ticket filled in).
  LobbySession announce(LobbySession session);
  bool heartbeat(std::int64_t host_uid);
  bool stop(std::int64_t host_uid);
  std::optional<LobbySession> by_host(std::int64_t host_uid);
  // The live session a relay code belongs to.
  std::optional<LobbySession> by_code(const std::string& code);
  std::vector<LobbySession> all();
  // A ticket for user_id to join host_uid's live session (the same one while the session
  // lasts); nullopt when host_uid hosts nothing.
  std::optional<std::string> join_ticket(std::int64_t host_uid, std::int64_t user_id);
  // Withdraws user_id's ticket for host_uid's session (the two are no longer friends).
  void revoke_join_ticket(std::int64_t host_uid, std::int64_t user_id);
  std::optional<TicketHolder> ticket_holder(const std::string& code, const std::string& ticket);

  void set_presence(std::int64_t user_id, std::string playing, std::int64_t now);
  std::optional<Presence> presence(std::int64_t user_id);

 private:
  void expire_locked();
  std::chrono::seconds expiry_;
  // No session expires before this (a lower bound), so most calls skip the sweep over all.
  std::chrono::steady_clock::time_point first_expiry_{};
  std::mutex mutex_;
  std::unordered_map<std::int64_t, LobbySession> sessions_;
  std::unordered_map<std::string, std::int64_t> codes_;
  std::unordered_map<std::int64_t, Presence> presence_;
};

// The relays' questions answered by this process's lobby.
RelayDirectory local_directory(Lobby& lobby);
// A relay process's questions put to the lobby at lobby_url (GET /api/relay/code/<code> with
// the X-Relay-Key header, and X-Relay-Ticket for a ticket). Answers are kept for a while so a
// burst of registrations asks once, and each code is asked about a bounded number of times a
// second, so a flood of made-up tickets never turns into a flood of requests.
RelayDirectory remote_directory(const std::string& lobby_url, const std::string& key);

}  // namespace lumetra::master
