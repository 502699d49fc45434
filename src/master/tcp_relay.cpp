/*
 * Pairs two TCP connections that name the same session code and passes bytes between them on the
 * joiner's thread. serve reads one line, looks its ticket up and hands the socket to serve_host or
 * serve_join; a line without a matching ticket ends in refuse. The host's thread parks on a Waiter
 * listed in waiting_; a joiner claims that Waiter and from then on owns both sockets, while the
 * host's thread just returns. mutex_ guards waiting_, spliced_ and active_, and where both locks
 * are held it is taken before a Waiter's mutex.
 */
#include "master/tcp_relay.hpp"

#include <chrono>
#include <thread>

#include "master/log.hpp"
#include "master/metrics.hpp"
#include "platform/net.hpp"

namespace lumetra::master {

using std::chrono::milliseconds;
using std::chrono::seconds;
using Steady = std::chrono::steady_clock;

// One registered host connection, shared by its waiting thread and the thread that claims or
// replaces it. state leaves waiting once, under mutex, and that decides who closes sock: the
// joiner's thread after claimed, the host's own after dropped. The other fields are set before the
// Waiter is listed and stay as they are, so they are read without the mutex.
struct TcpRelay::Waiter {
  enum class State { waiting, claimed, dropped };
  platform::SocketHandle sock;
  std::string ip;
  std::int64_t host_uid;
  std::mutex mutex;
  std::condition_variable changed;
  State state = State::waiting;
};

namespace {

// Reads one handshake line: up to LF (not kept, a CR before it dropped), at most 64 bytes,
// within deadline. Byte by byte, so nothing behind the line is taken. Returns false when the
// line did not end in time (too long, timed out, closed).
bool read_line(platform::SocketHandle sock, Steady::time_point deadline, std::string& line) {
  line.clear();
  // The LF counts towards the 64: 63 characters and an LF pass, while 64 characters end the loop
  // before an LF behind them is read.
  while (line.size() < 64) {
    // Worked out anew for each byte, so a peer that trickles its line still has to finish by the
    // one deadline.
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - Steady::now());
    if (left.count() <= 0) return false;
    if (platform::wait_readable(sock, left) != platform::Wait::ready) return false;
    char c;
    if (platform::receive_some(sock, &c, 1) != 1) return false;
    if (c == '\n') {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return true;
    }
    line += c;
  }
  return false;
}

void send_line(platform::SocketHandle sock, const std::string& line) {
  const std::string text = line + "\n";
  platform::send_all(sock, text.data(), text.size(), milliseconds(5000));
}

// Relayed bytes paid from the budgets of both accounts of a pair.
class PairThrottle final : public platform::RelayThrottle {
 public:
  PairThrottle(RelayBudget& budget, std::int64_t host_uid, std::int64_t join_uid)
      : budget_(budget), host_uid_(host_uid), join_uid_(join_uid) {}
  std::size_t allow(std::size_t want) override { return budget_.allow(host_uid_, join_uid_, want); }
  void moved(std::size_t bytes) override { budget_.take(host_uid_, join_uid_, bytes); }

 private:
  // A reference is enough: serve_join keeps the throttle on its stack for the length of one
  // splice.
  RelayBudget& budget_;
  std::int64_t host_uid_, join_uid_;
};

}  // namespace

// limits, stopping and budget are kept by reference and must outlive the relay. The failure table
// takes its sizes here, once, while the other limits are read at each use.
TcpRelay::TcpRelay(RelayDirectory directory, const Limits& limits,
                   const std::atomic<bool>& stopping, RelayBudget& budget)
    : directory_(std::move(directory)),
      limits_(limits),
      stopping_(stopping),
      budget_(budget),
      failures_(limits.relay_attempts, seconds(limits.relay_window_s),
                static_cast<std::size_t>(limits.relay_failure_slots)) {}

// Counts running pairs only; a host still waiting is not in it.
int TcpRelay::active_sessions() {
  std::lock_guard lock(mutex_);
  return active_;
}

// Closes sock, so a caller must not touch it afterwards. count is set only where the line itself
// was at fault, which charges the address with a failed attempt.
void TcpRelay::refuse(platform::SocketHandle sock, const std::string& ip, const char* line,
                      bool count) {
  if (count) failures_.add(ip);
  send_line(sock, line);
  platform::close_socket(sock);
}

void TcpRelay::serve(platform::SocketHandle sock, const std::string& ip, Steady::time_point line_due) {
  std::string line;
  const bool line_read = read_line(sock, line_due, line);
  const bool host = line_read && line.starts_with("LUMNP1 HOST ");
  const bool join = line_read && line.starts_with("LUMNP1 JOIN ");
  // Both prefixes are 12 characters long, so rest begins at the code: characters 0 to 5 are the
  // code, 6 is the space and the ticket runs from 7.
  const std::string rest = line.size() > 12 ? line.substr(12) : std::string();
  const std::string code = rest.substr(0, 6);
  const bool ticketless = (host || join) && rest.size() == 6 && valid_code(code);
  if (ticketless) {
    // an older client: nothing was guessed, so nothing is counted
    refuse(sock, ip, "ERR this relay needs a session ticket; update Lumetra", false);
    log_line("tcp relay " + client_address(ip) + " refused: a handshake without a ticket (an older client)");
    return;
  }
  const std::string ticket = rest.size() > 7 ? rest.substr(7) : std::string();
  const bool well_formed =
      (host || join) && valid_code(code) && rest.size() > 7 && rest[6] == ' ' && valid_ticket(ticket);
  const auto holder = well_formed ? directory_.ticket(code, ticket) : std::nullopt;
  // The role has to match as well: a joiner's ticket on a HOST line falls through and is counted
  // as a failure.
  if (holder && holder->host == host) {
    // a valid ticket is never refused for its address: others' failures there do not count
    if (host) serve_host(sock, ip, code, *holder);
    else serve_join(sock, ip, code, *holder);
    return;
  }
  // Tested first, so an address at its limit gets this answer for any further bad line and adds
  // nothing to its count.
  if (failures_.exhausted(ip)) {
    refuse(sock, ip, "ERR too many attempts; try again later", false);
    log_line("tcp relay " + client_address(ip) + " refused: too many failed attempts");
  } else if (!line_read) {
    refuse(sock, ip, "ERR handshake line too long or too slow", true);
    log_line("tcp relay " + client_address(ip) + " refused: handshake line too long or too slow");
  } else if (!well_formed) {
    refuse(sock, ip, "ERR bad handshake", true);
    log_line("tcp relay " + client_address(ip) + " refused: bad handshake");
  } else {
    refuse(sock, ip, "ERR unknown session code or ticket", true);
    log_line(std::string("tcp relay ") + client_address(ip) + (host ? " host" : " join") +
             " refused: no live session with that code and ticket");
  }
}

// The caller holds mutex_. Looks up with find, since operator[] would leave a zero entry behind
// for each account asked about.
int TcpRelay::spliced_locked(std::int64_t uid) const {
  const auto it = spliced_.find(uid);
  return it == spliced_.end() ? 0 : it->second;
}

// The caller holds mutex_. Erasing at zero keeps spliced_ down to the accounts that have a running
// session.
void TcpRelay::release_locked(std::int64_t uid) {
  const auto it = spliced_.find(uid);
  if (it != spliced_.end() && --it->second <= 0) spliced_.erase(it);
}

void TcpRelay::serve_host(platform::SocketHandle sock, const std::string& ip,
                          const std::string& code, const TicketHolder& holder) {
  auto waiter = std::make_shared<Waiter>();
  waiter->sock = sock;
  waiter->ip = ip;
  waiter->host_uid = holder.host_uid;
  std::shared_ptr<Waiter> replaced;
  {
    std::lock_guard lock(mutex_);
    // A waiting registration takes no slot; spliced_ grows only when serve_join claims the host.
    if (spliced_locked(holder.host_uid) >= limits_.relays_per_account) {
      send_line(sock, "ERR too many relayed sessions for this account");
      platform::close_socket(sock);
      log_line("tcp relay " + client_address(ip) + " host refused: relayed-session limit of user " +
               std::to_string(holder.host_uid));
      return;
    }
    // only the session's own host holds its ticket: a new registration is the same host
    // coming back (perhaps from a new address), so it takes the place
    if (auto it = waiting_.find(code); it != waiting_.end()) {
      replaced = it->second;
      waiting_.erase(it);
    }
    waiting_[code] = waiter;
  }
  // The old connection is only marked here. Its own thread wakes, sees dropped and closes the
  // socket, which it may still be polling.
  if (replaced) {
    std::lock_guard lock(replaced->mutex);
    if (replaced->state == Waiter::State::waiting) replaced->state = Waiter::State::dropped;
    replaced->changed.notify_all();
  }
  send_line(sock, "WAIT");
  const auto give_up = Steady::now() + seconds(limits_.host_wait_s);
  auto next_lobby_check = Steady::now() + seconds(1);
  // Held through the loop except inside wait_for and the lobby lookup, so no joiner can claim
  // between the last look at state and the drop below.
  std::unique_lock lock(waiter->mutex);
  for (;;) {
    if (waiter->state == Waiter::State::claimed) return;  // the joiner's thread owns it now
    bool drop = waiter->state == Waiter::State::dropped || stopping_ || Steady::now() >= give_up;
    if (!drop) {
      // Nothing signals changed when stopping_ is set or the peer hangs up, so the short wait
      // bounds how long either goes unseen.
      waiter->changed.wait_for(lock, milliseconds(250));
      // Back to the top before sock is touched: once claimed, its bytes belong to the splice.
      if (waiter->state != Waiter::State::waiting) continue;
      // a waiting host sends nothing: anything readable is its end (or garbage)
      if (platform::wait_readable(sock, milliseconds(0)) != platform::Wait::timeout) drop = true;
      if (Steady::now() >= next_lobby_check) {
        next_lobby_check = Steady::now() + seconds(1);
        // serve_join waits for this mutex while holding mutex_, so keeping it during the lookup
        // could stall the whole relay. A claim may slip in meanwhile, hence the second test of
        // state.
        lock.unlock();
        const auto owner = directory_.code(code);
        lock.lock();
        if (waiter->state == Waiter::State::claimed) return;
        if (!owner || *owner != holder.host_uid) drop = true;
      }
    }
    if (drop) {
      // Marked before the lock goes, so a joiner that still finds the entry in waiting_ will not
      // claim a socket about to close. The lock is released before mutex_ is taken, because the
      // reverse of serve_join's order could deadlock.
      waiter->state = Waiter::State::dropped;
      lock.unlock();
      {
        std::lock_guard registry(mutex_);
        auto it = waiting_.find(code);
        // The code may already belong to a newer registration, which must stay listed.
        if (it != waiting_.end() && it->second == waiter) waiting_.erase(it);
      }
      platform::close_socket(sock);
      return;
    }
  }
}

void TcpRelay::serve_join(platform::SocketHandle sock, const std::string& ip,
                          const std::string& code, const TicketHolder& holder) {
  std::shared_ptr<Waiter> host;
  bool full = false;
  {
    std::lock_guard lock(mutex_);
    auto it = waiting_.find(code);
    // A joiner over its limit leaves the host listed, so another friend can still claim it.
    if (spliced_locked(holder.user_id) >= limits_.relays_per_account) {
      full = true;
    } else if (it != waiting_.end()) {
      std::lock_guard claim(it->second->mutex);
      if (it->second->state == Waiter::State::waiting) {
        // Claim and counts change under both locks, so no other thread sees a claimed host that is
        // not yet counted. Each side adds one, and the release after the splice takes the same two
        // back.
        it->second->state = Waiter::State::claimed;
        host = it->second;
        ++spliced_[host->host_uid];
        ++spliced_[holder.user_id];
        ++active_;
      }
      // Also removes a host found dropped; that host's thread copes with the entry being gone.
      waiting_.erase(it);
    }
  }
  if (full) {
    refuse(sock, ip, "ERR too many relayed sessions for this account", false);
    log_line("tcp relay " + client_address(ip) + " join refused: relayed-session limit of user " +
             std::to_string(holder.user_id));
    return;
  }
  if (!host) {
    // a friend with a good ticket between two registrations of the host: no failure of theirs
    refuse(sock, ip, "ERR no host waiting with that code", false);
    log_line("tcp relay " + client_address(ip) + " join refused: no host waiting with that code");
    return;
  }
  // Lets the host's thread return at once instead of at its next poll.
  host->changed.notify_all();
  send_line(host->sock, "PAIR");
  send_line(sock, "PAIR");
  platform::set_no_delay(host->sock);
  platform::set_no_delay(sock);
  log_line("tcp relay paired: session of user " + std::to_string(host->host_uid) + ", host " +
           client_address(host->ip) + ", joiner " + client_address(ip) + " (user " +
           std::to_string(holder.user_id) + ")");
  const auto began = Steady::now();
  PairThrottle throttle(budget_, host->host_uid, holder.user_id);
  // Blocks until the splice ends. The host is side a, so a_to_b is what the host sent.
  const auto totals = platform::relay_streams(host->sock, sock, seconds(limits_.relay_idle_s),
                                              stopping_, &throttle);
  {
    // counted out before the host sees the end, so its next registration is never refused
    std::lock_guard lock(mutex_);
    release_locked(host->host_uid);
    release_locked(holder.user_id);
    --active_;
  }
  platform::close_socket(host->sock);
  platform::close_socket(sock);
  metrics().relayed_bytes_tcp += totals.a_to_b + totals.b_to_a;
  const auto secs = std::chrono::duration_cast<seconds>(Steady::now() - began).count();
  log_line("tcp relay ended: session of user " + std::to_string(host->host_uid) + " after " +
           std::to_string(secs) + " s, " + std::to_string(totals.a_to_b) + " bytes from host, " +
           std::to_string(totals.b_to_a) + " bytes from joiner" +
           (totals.idle ? " (idle)" : ""));
}

}  // namespace lumetra::master
