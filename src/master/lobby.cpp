/*
 * Keeps hosted sessions in two maps under one mutex, sessions by host account and codes pointing
 * back to that account, and answers the relays' questions about codes and tickets. Announcing,
 * stopping and expiring change both maps together, which is why a code that is found can be
 * followed to its session unchecked. Calls that look up or renew a session first sweep out expired
 * ones under the same lock. Relays see a pair of callbacks: one version calls the lobby directly,
 * the other asks it over HTTP through a short-lived cache.
 */
#include "master/lobby.hpp"

#include <nlohmann/json.hpp>
#include <openssl/crypto.h>

#include <algorithm>
#include <memory>

#include "util/http_client.hpp"
#include "util/json_text.hpp"
#include "util/random.hpp"

namespace lumetra::master {
namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

std::string draw_code() {
  static const char* hex = "0123456789ABCDEF";
  std::string code;
  for (const char b : util::secure_random_bytes(3)) {
    // Plain char may be signed, and a negative byte would index before the start of hex. As
    // unsigned, 0xA7 gives 10 and 7, so "A7".
    const auto c = static_cast<unsigned char>(b);
    code += hex[c >> 4];
    code += hex[c & 15];
  }
  return code;
}

bool same_ticket(const std::string& a, const std::string& b) {
  // The sizes must match first, since CRYPTO_memcmp reads a.size() bytes from both buffers.
  return a.size() == b.size() && !a.empty() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

bool valid_code(std::string_view text) {
  if (text.size() != 6) return false;
  for (const char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
  return true;
}

bool valid_ticket(std::string_view text) {
  if (text.size() != 32) return false;
  for (const char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// Every call comes here first, so it must be cheap: a heartbeat only moves a session's end
// later, so the earliest end seen at the last sweep stays a safe bound until then.
void MemoryLobby::expire_locked() {
  const auto now = Clock::now();
  if (now < first_expiry_) return;
  // A session announced from now on cannot end before this; the loop lowers it to the earliest end
  // among the survivors. With an expiry of 60 s and last beats 10 s and 50 s ago, the next sweep
  // is due in 10 s.
  first_expiry_ = now + expiry_;
  for (auto it = sessions_.begin(); it != sessions_.end();) {
    const auto ends = it->second.last_beat + expiry_;
    if (now >= ends) {
      codes_.erase(it->second.code);
      it = sessions_.erase(it);
    } else {
      first_expiry_ = std::min(first_expiry_, ends);
      ++it;
    }
  }
}

LobbySession MemoryLobby::announce(LobbySession session) {
  std::lock_guard lock(mutex_);
  expire_locked();
  // Without this the host's previous code would stay in codes_ and lead to the new session.
  if (const auto old = sessions_.find(session.host_uid); old != sessions_.end())
    codes_.erase(old->second.code);
  // a fresh code every time: a client's wish is never looked at, so announcing tells nothing
  // about the codes other accounts hold
  do session.code = draw_code();
  while (codes_.count(session.code));
  // Whatever the caller put in these fields is overwritten. Storing the session below also
  // replaces the host's previous one, and its tickets go with it.
  session.ticket = util::random_hex(16);
  session.join_tickets.clear();
  session.last_beat = Clock::now();
  codes_[session.code] = session.host_uid;
  sessions_[session.host_uid] = session;
  return session;
}

bool MemoryLobby::count_announce(std::int64_t host_uid, const std::string& address) {
  const std::string account = std::to_string(host_uid);
  // Both limits are looked at before either is charged, so a refusal by one uses up nothing of the
  // other.
  if (account_announces_.exhausted(account) || address_announces_.exhausted(address)) return false;
  account_announces_.add(account);
  address_announces_.add(address);
  return true;
}

bool MemoryLobby::heartbeat(std::int64_t host_uid) {
  std::lock_guard lock(mutex_);
  // The sweep comes first, so a beat at or after the session's end returns false instead of
  // reviving it.
  expire_locked();
  const auto it = sessions_.find(host_uid);
  if (it == sessions_.end()) return false;
  it->second.last_beat = Clock::now();
  return true;
}

bool MemoryLobby::stop(std::int64_t host_uid) {
  std::lock_guard lock(mutex_);
  expire_locked();
  const auto it = sessions_.find(host_uid);
  if (it == sessions_.end()) return false;
  codes_.erase(it->second.code);
  sessions_.erase(it);
  return true;
}

std::optional<LobbySession> MemoryLobby::by_host(std::int64_t host_uid) {
  std::lock_guard lock(mutex_);
  expire_locked();
  const auto it = sessions_.find(host_uid);
  if (it == sessions_.end()) return std::nullopt;
  return it->second;
}

std::optional<LobbySession> MemoryLobby::by_code(const std::string& code) {
  std::lock_guard lock(mutex_);
  expire_locked();
  const auto it = codes_.find(code);
  if (it == codes_.end()) return std::nullopt;
  return sessions_.at(it->second);
}

std::vector<LobbySession> MemoryLobby::all() {
  std::lock_guard lock(mutex_);
  expire_locked();
  std::vector<LobbySession> out;
  out.reserve(sessions_.size());
  for (const auto& [uid, session] : sessions_) {
    out.push_back(session);
    out.back().join_tickets.clear();  // nobody listing sessions needs them
  }
  return out;
}

std::optional<std::string> MemoryLobby::join_ticket(std::int64_t host_uid, std::int64_t user_id) {
  std::lock_guard lock(mutex_);
  expire_locked();
  const auto it = sessions_.find(host_uid);
  if (it == sessions_.end()) return std::nullopt;
  // A first request creates an empty entry, filled on the next line; later requests get the same
  // ticket back. After a revoke the entry is gone, so a new request draws a different one.
  auto& ticket = it->second.join_tickets[user_id];
  if (ticket.empty()) ticket = util::random_hex(16);
  return ticket;
}

void MemoryLobby::revoke_join_ticket(std::int64_t host_uid, std::int64_t user_id) {
  // No sweep is needed here: erasing from a session already past its end makes no difference.
  std::lock_guard lock(mutex_);
  const auto it = sessions_.find(host_uid);
  if (it != sessions_.end()) it->second.join_tickets.erase(user_id);
}

std::optional<TicketHolder> MemoryLobby::ticket_holder(const std::string& code, const std::string& ticket) {
  // Checked before the lock, so malformed tickets never hold up other callers.
  if (!valid_ticket(ticket)) return std::nullopt;
  std::lock_guard lock(mutex_);
  expire_locked();
  const auto owner = codes_.find(code);
  if (owner == codes_.end()) return std::nullopt;
  const LobbySession& session = sessions_.at(owner->second);
  if (same_ticket(ticket, session.ticket)) return TicketHolder{session.host_uid, session.host_uid, true};
  // Join tickets are keyed by account, so the ticket is sought by walking them; the key beside the
  // match is the joiner it was given to.
  for (const auto& [uid, given] : session.join_tickets)
    if (same_ticket(ticket, given)) return TicketHolder{session.host_uid, uid, false};
  return std::nullopt;
}

void MemoryLobby::set_presence(std::int64_t user_id, std::string playing, std::int64_t now) {
  std::lock_guard lock(mutex_);
  // Presence is outside the expiry sweep: an entry stays until the next one for the same account
  // replaces it.
  presence_[user_id] = Presence{std::move(playing), now};
}

std::optional<Presence> MemoryLobby::presence(std::int64_t user_id) {
  std::lock_guard lock(mutex_);
  const auto it = presence_.find(user_id);
  if (it == presence_.end()) return std::nullopt;
  return it->second;
}

// The callbacks hold a reference, so the lobby must outlive the directory and its copies.
RelayDirectory local_directory(Lobby& lobby) {
  RelayDirectory d;
  d.code = [&lobby](const std::string& code) -> std::optional<std::int64_t> {
    const auto session = lobby.by_code(code);
    if (!session) return std::nullopt;
    return session->host_uid;
  };
  d.ticket = [&lobby](const std::string& code, const std::string& ticket) {
    return lobby.ticket_holder(code, ticket);
  };
  return d;
}

RelayDirectory remote_directory(const std::string& lobby_url, const std::string& key) {
  struct Answer {
    std::optional<TicketHolder> holder;
    Clock::time_point until;
  };
  struct Budget {
    Clock::time_point window;
    int asked = 0;
  };
  struct Cache {
    std::mutex mutex;
    std::unordered_map<std::string, Answer> answers;  // "code" or "code ticket"
    std::unordered_map<std::string, Budget> budgets;  // by code
  };
  // Both callbacks copy ask and with it this pointer, so they share one set of answers and
  // budgets, which lives as long as the last copy.
  auto cache = std::make_shared<Cache>();
  // One question to the lobby: the holder of the code's session (and of the ticket, if any).
  auto ask = [cache, lobby_url, key](const std::string& code,
                                     const std::string& ticket) -> std::optional<TicketHolder> {
    const std::string cache_key = ticket.empty() ? code : code + " " + ticket;
    const auto now = Clock::now();
    {
      std::lock_guard lock(cache->mutex);
      // Unknown codes get entries too, so the maps are emptied past 10000 to bound memory; a lost
      // answer is simply asked for again.
      if (cache->answers.size() > 10000) cache->answers.clear();
      if (cache->budgets.size() > 10000) cache->budgets.clear();
      const auto it = cache->answers.find(cache_key);
      if (it != cache->answers.end() && now < it->second.until) return it->second.holder;
      if (!ticket.empty()) {
        // made-up tickets for one code are asked about at most ten times a second
        Budget& budget = cache->budgets[code];
        // A new window opens with the first question after the old one ran out. The tenth question
        // in it passes, the eleventh gets nullopt, which is not cached. Cached answers returned
        // above cost nothing.
        if (now - budget.window >= std::chrono::seconds(1)) budget = Budget{now, 0};
        if (++budget.asked > 10) return std::nullopt;
      }
    }
    // The lock is not held during the request, which may take seconds, so other lookups go on. Two
    // threads may then ask the same question at once, and the later reply is the one kept.
    std::optional<TicketHolder> answer;
    // Only well-formed text reaches the URL and the header; anything else is remembered as a no
    // without a request.
    if (valid_code(code) && (ticket.empty() || valid_ticket(ticket))) {
      util::http::Options o;
      o.timeout_s = 3;
      o.headers = {{"X-Relay-Key", key}};
      if (!ticket.empty()) o.headers.emplace_back("X-Relay-Ticket", ticket);
      const auto got = util::http::get(lobby_url + "/api/relay/code/" + code, o);
      if (got.ok) {
        const auto parsed = util::parse(got.body);
        if (parsed && parsed->is_object() && parsed->contains("host_uid") &&
            (*parsed)["host_uid"].is_number_integer()) {
          TicketHolder h;
          h.host_uid = (*parsed)["host_uid"].get<std::int64_t>();
          const auto user = parsed->find("user_id");
          if (user != parsed->end() && user->is_number_integer()) h.user_id = user->get<std::int64_t>();
          const auto role = parsed->find("role");
          h.host = role != parsed->end() && role->is_string() && role->get<std::string>() == "host";
          // A ticket's answer must name its account: without user_id the field stays 0 and the
          // ticket counts as unknown. A question about a code alone needs only host_uid.
          if (ticket.empty() || h.user_id != 0) answer = h;
        }
      }
    }
    std::lock_guard lock(cache->mutex);
    // a good ticket is kept longer than anything else: it holds until its session ends
    const auto keep = answer && !ticket.empty() ? std::chrono::seconds(10) : std::chrono::seconds(1);
    // A failed request is stored as a no as well, so an unreachable lobby is not asked the same
    // thing again for a second.
    cache->answers[cache_key] = Answer{answer, Clock::now() + keep};
    return answer;
  };
  RelayDirectory d;
  d.code = [ask](const std::string& code) -> std::optional<std::int64_t> {
    const auto h = ask(code, "");
    if (!h) return std::nullopt;
    return h->host_uid;
  };
  d.ticket = [ask](const std::string& code, const std::string& ticket) -> std::optional<TicketHolder> {
    // ask takes an empty ticket for a question about the code alone and would name a holder for
    // any live session, so the shape is checked before it is called.
    if (!valid_ticket(ticket)) return std::nullopt;
    return ask(code, ticket);
  };
  return d;
}

}  // namespace lumetra::master
