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
  while (line.size() < 64) {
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

}  // namespace

TcpRelay::TcpRelay(CodeLookup lookup, const Limits& limits, const std::atomic<bool>& stopping)
    : lookup_(std::move(lookup)),
      limits_(limits),
      stopping_(stopping),
      failures_(limits.relay_attempts, seconds(limits.relay_window_s)) {}

int TcpRelay::active_sessions() {
  std::lock_guard lock(mutex_);
  return active_;
}

void TcpRelay::refuse(platform::SocketHandle sock, const std::string& ip, const char* line,
                      bool count) {
  if (count) failures_.add(ip);
  send_line(sock, line);
  platform::close_socket(sock);
}

void TcpRelay::serve(platform::SocketHandle sock, const std::string& ip) {
  if (failures_.exhausted(ip)) {
    refuse(sock, ip, "ERR too many attempts; try again later", false);
    log_line("tcp relay " + client_address(ip) + " refused: too many failed attempts");
    return;
  }
  std::string line;
  if (!read_line(sock, Steady::now() + seconds(limits_.handshake_s), line)) {
    refuse(sock, ip, "ERR handshake line too long or too slow", true);
    log_line("tcp relay " + client_address(ip) + " refused: handshake line too long or too slow");
    return;
  }
  const bool host = line.starts_with("LUMNP1 HOST ");
  const bool join = line.starts_with("LUMNP1 JOIN ");
  const std::string code = line.size() > 12 ? line.substr(12) : std::string();
  if ((!host && !join) || !valid_code(code)) {
    refuse(sock, ip, "ERR bad handshake", true);
    log_line("tcp relay " + client_address(ip) + " refused: bad handshake");
    return;
  }
  if (host) serve_host(sock, ip, code);
  else serve_join(sock, ip, code);
}

void TcpRelay::serve_host(platform::SocketHandle sock, const std::string& ip,
                          const std::string& code) {
  const auto session = lookup_(code);
  if (!session) {
    refuse(sock, ip, "ERR unknown session code", true);
    log_line("tcp relay " + client_address(ip) + " host refused: no live session with that code");
    return;
  }
  auto waiter = std::make_shared<Waiter>();
  waiter->sock = sock;
  waiter->ip = ip;
  waiter->host_uid = *session;
  std::shared_ptr<Waiter> replaced;
  {
    std::lock_guard lock(mutex_);
    if (spliced_[*session] >= limits_.relays_per_account) {
      // the host's limit of relayed games at once
    } else if (auto it = waiting_.find(code); it != waiting_.end()) {
      if (it->second->ip != ip) {
        waiter.reset();
      } else {
        replaced = it->second;  // the same host registering again
        waiting_.erase(it);
      }
    }
    if (waiter && spliced_[*session] < limits_.relays_per_account) {
      waiting_[code] = waiter;
    } else if (waiter) {
      waiter.reset();
      send_line(sock, "ERR too many relayed sessions for this account");
      platform::close_socket(sock);
      log_line("tcp relay " + client_address(ip) + " host refused: relayed-session limit of user " +
               std::to_string(*session));
      return;
    }
  }
  if (replaced) {
    std::lock_guard lock(replaced->mutex);
    if (replaced->state == Waiter::State::waiting) replaced->state = Waiter::State::dropped;
    replaced->changed.notify_all();
  }
  if (!waiter) {
    refuse(sock, ip, "ERR session code in use by another address", true);
    log_line("tcp relay " + client_address(ip) + " host refused: the code waits at another address");
    return;
  }
  send_line(sock, "WAIT");
  const auto give_up = Steady::now() + seconds(limits_.host_wait_s);
  auto next_lobby_check = Steady::now() + seconds(1);
  std::unique_lock lock(waiter->mutex);
  for (;;) {
    if (waiter->state == Waiter::State::claimed) return;  // the joiner's thread owns it now
    bool drop = waiter->state == Waiter::State::dropped || stopping_ || Steady::now() >= give_up;
    if (!drop) {
      waiter->changed.wait_for(lock, milliseconds(250));
      if (waiter->state != Waiter::State::waiting) continue;
      // a waiting host sends nothing: anything readable is its end (or garbage)
      if (platform::wait_readable(sock, milliseconds(0)) != platform::Wait::timeout) drop = true;
      if (Steady::now() >= next_lobby_check) {
        next_lobby_check = Steady::now() + seconds(1);
        lock.unlock();
        const bool alive = lookup_(code).has_value();
        lock.lock();
        if (waiter->state == Waiter::State::claimed) return;
        if (!alive) drop = true;
      }
    }
    if (drop) {
      waiter->state = Waiter::State::dropped;
      lock.unlock();
      {
        std::lock_guard registry(mutex_);
        auto it = waiting_.find(code);
        if (it != waiting_.end() && it->second == waiter) waiting_.erase(it);
      }
      platform::close_socket(sock);
      return;
    }
  }
}

void TcpRelay::serve_join(platform::SocketHandle sock, const std::string& ip,
                          const std::string& code) {
  const auto session = lookup_(code);
  std::shared_ptr<Waiter> host;
  if (session) {
    std::lock_guard lock(mutex_);
    auto it = waiting_.find(code);
    if (it != waiting_.end()) {
      std::lock_guard claim(it->second->mutex);
      if (it->second->state == Waiter::State::waiting) {
        it->second->state = Waiter::State::claimed;
        host = it->second;
        ++spliced_[host->host_uid];
        ++active_;
      }
      waiting_.erase(it);
    }
  }
  if (!host) {
    refuse(sock, ip, "ERR no host waiting with that code", true);
    log_line("tcp relay " + client_address(ip) + " join refused: no host waiting with that code");
    return;
  }
  host->changed.notify_all();
  send_line(host->sock, "PAIR");
  send_line(sock, "PAIR");
  platform::set_no_delay(host->sock);
  platform::set_no_delay(sock);
  log_line("tcp relay paired: session of user " + std::to_string(host->host_uid) + ", host " +
           client_address(host->ip) + ", joiner " + client_address(ip));
  const auto began = Steady::now();
  const auto totals =
      platform::relay_streams(host->sock, sock, seconds(limits_.relay_idle_s), stopping_);
  {
    // counted out before the host sees the end, so its next registration is never refused
    std::lock_guard lock(mutex_);
    if (--spliced_[host->host_uid] <= 0) spliced_.erase(host->host_uid);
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
