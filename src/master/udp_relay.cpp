/*
 * Passes datagrams between the two sides of a lobby code over one socket. A single thread runs the
 * loop and owns the tables of pairs and addresses, so these need no lock; callers share only the
 * stop flag and the counter with it. A registration with a valid ticket ties its sender's address
 * to one side of a pair, and any other datagram is matched by sender address and sent to the
 * opposite side if the budget allows. About once a second a sweep drops silent sides and ended
 * sessions. Call bind, then start once it has succeeded.
 */
#include "master/udp_relay.hpp"

#include <chrono>
#include <string_view>
#include <unordered_map>

#include "master/accounts.hpp"
#include "master/log.hpp"
#include "master/metrics.hpp"
#include "platform/net.hpp"

namespace lumetra::master {
namespace {

using Steady = std::chrono::steady_clock;
using platform::DatagramPeer;

// The other fields count only while known is true; forgetting a side clears the flag and leaves
// them stale.
struct Side {
  bool known = false;
  DatagramPeer peer;
  Steady::time_point seen;
  std::int64_t uid = 0;  // the account whose ticket registered it
};

struct Pair {
  std::string code;
  std::int64_t host_uid = 0;
  Side host, join;
  bool announced = false;  // the pairing was logged
};

// Points into the pairs map, whose elements stay put when it rehashes. A pair is erased only after
// both sides are forgotten, which removes the entries pointing at it.
struct Membership {
  Pair* pair;
  bool host;
};

}  // namespace

UdpRelay::UdpRelay(RelayDirectory directory, const Limits& limits, RelayBudget& budget)
    : directory_(std::move(directory)), limits_(limits), budget_(budget) {}

UdpRelay::~UdpRelay() {
  // The thread uses the socket until it is joined, so closing comes second.
  stop();
  if (sock_ != -1) platform::close_socket(sock_);
}

bool UdpRelay::bind(const std::string& host, int port, std::string& error) {
  sock_ = platform::udp_bind(host, port, error);
  if (sock_ == platform::kNoSocket) return false;
  platform::set_non_blocking(sock_, true);  // the loop drains bursts, then waits
  std::string ip;
  platform::local_address(sock_, ip, port_);
  return true;
}

// Works once per object: stop_ is never cleared, so a later thread would leave its loop at once.
void UdpRelay::start() { thread_ = std::thread([this] { run(); }); }

void UdpRelay::stop() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

void UdpRelay::run() {
  std::unordered_map<std::string, Pair> pairs;  // by code
  std::unordered_map<DatagramPeer, Membership, platform::DatagramPeerHash> members;
  // forged sources can fill it, never grow it
  FailureTable failures(limits_.relay_attempts, std::chrono::seconds(limits_.relay_window_s),
                        static_cast<std::size_t>(limits_.relay_failure_slots));
  const auto idle = std::chrono::seconds(limits_.udp_peer_idle_s);
  auto next_sweep = Steady::now() + std::chrono::seconds(1);
  char buffer[4097];
  static constexpr char kReady[] = "LUMRDY";

  // Drops the address too, so its datagrams no longer match a pair, and lets the next pairing be
  // logged again.
  auto forget = [&](Pair& pair, bool host) {
    Side& side = host ? pair.host : pair.join;
    if (side.known) members.erase(side.peer);
    side.known = false;
    pair.announced = false;
  };

  while (!stop_) {
    const auto now = Steady::now();
    if (now >= next_sweep) {
      next_sweep = now + std::chrono::seconds(1);
      for (auto it = pairs.begin(); it != pairs.end();) {
        Pair& pair = it->second;
        if (pair.host.known && now - pair.host.seen >= idle) forget(pair, true);
        if (pair.join.known && now - pair.join.seen >= idle) forget(pair, false);
        // A code that is gone, or now belongs to another host, ends the pair even while both sides
        // keep sending.
        const auto owner = directory_.code(pair.code);
        if (!owner || *owner != pair.host_uid) {
          forget(pair, true);
          forget(pair, false);
        }
        if (!pair.host.known && !pair.join.known) {
          if (pair.code.size()) log_line("udp relay ended: session of user " +
                                         std::to_string(pair.host_uid));
          it = pairs.erase(it);
        } else {
          ++it;
        }
      }
      metrics().udp_relays = static_cast<std::int64_t>(pairs.size());
    }
    // The bounded wait lets a quiet socket still reach the stop flag and the sweep.
    if (platform::wait_readable(sock_, std::chrono::milliseconds(250)) != platform::Wait::ready)
      continue;
    // drain what has arrived before looking at the clock again
    for (int burst = 0; burst < 256; ++burst) {
      DatagramPeer from;
      const long n = platform::udp_receive(sock_, buffer, 4096, from);
      if (n < 0) break;
      if (n > 4096) continue;  // too large for any bridge: dropped
      const std::string_view payload(buffer, static_cast<std::size_t>(n));
      // Bytes 0-6 are the tag, 7-11 the role with its blank, 12-17 the code, hence at least 18.
      // Anything of another shape counts as game data.
      const bool registration = payload.starts_with("LUMNPU ") && payload.size() >= 18 &&
                                (payload.substr(7, 5) == "HOST " || payload.substr(7, 5) == "JOIN ");
      auto member = members.find(from);
      if (!registration) {
        if (member == members.end()) continue;  // from nobody registered: dropped
        Pair& pair = *member->second.pair;
        Side& self = member->second.host ? pair.host : pair.join;
        Side& other = member->second.host ? pair.join : pair.host;
        self.seen = Steady::now();
        // The budget is asked only when there is someone to send to, so an undeliverable datagram
        // costs nothing.
        if (!other.known || !budget_.spend(pair.host.uid, pair.join.uid, payload.size())) continue;
        if (platform::udp_send(sock_, buffer, payload.size(), other.peer)) {
          ++forwarded_;
          metrics().relayed_bytes_udp += payload.size();
        }
        continue;
      }
      const std::string code(payload.substr(12, 6));
      const bool as_host = payload.substr(7, 4) == "HOST";
      // A repeat for the same code and role needs no directory lookup. It is answered again, which
      // makes up for a lost reply.
      if (member != members.end()) {
        Pair& pair = *member->second.pair;
        if (pair.code == code && member->second.host == as_host) {
          // a side keeping its place
          Side& self = as_host ? pair.host : pair.join;
          self.seen = Steady::now();
          if ((as_host ? pair.join : pair.host).known)
            platform::udp_send(sock_, kReady, 6, from);
          continue;
        }
      }
      if (payload.size() == 18 && valid_code(code)) continue;  // an older client, no ticket
      const std::string ticket =
          payload.size() > 19 && payload[18] == ' ' ? std::string(payload.substr(19)) : std::string();
      const bool well_formed = valid_code(code) && valid_ticket(ticket);
      const auto holder = well_formed ? directory_.ticket(code, ticket) : std::nullopt;
      // The ticket must match the claimed role, so a joiner's ticket cannot take the host's place.
      if (!holder || holder->host != as_host) {
        // a forged source can only spend its own (bounded) slot here: a valid ticket from the
        // same address is still let in below
        const std::string ip = from.ip();
        if (!failures.exhausted(ip)) failures.add(ip);
        continue;
      }
      // A pair created here still has an empty code, which tells it from one left by an earlier
      // session.
      Pair& pair = pairs[code];
      if (pair.code == code && pair.host_uid != holder->host_uid) {
        forget(pair, true);  // what is left of an earlier session under the same code
        forget(pair, false);
      }
      pair.code = code;
      pair.host_uid = holder->host_uid;
      Side& self = as_host ? pair.host : pair.join;
      Side& other = as_host ? pair.join : pair.host;
      // With udp_peer_idle_s at 15, a side heard 14 s ago keeps its place and one silent for 15 s
      // gives way.
      if (self.known && Steady::now() - self.seen < idle) continue;  // held by a live address
      if (member != members.end()) forget(*member->second.pair, member->second.host);  // moved
      if (self.known) members.erase(self.peer);
      self.known = true;
      self.peer = from;
      self.seen = Steady::now();
      self.uid = holder->user_id;
      members[from] = Membership{&pair, as_host};
      if (other.known) {
        platform::udp_send(sock_, kReady, 6, from);
        platform::udp_send(sock_, kReady, 6, other.peer);
        if (!pair.announced) {
          pair.announced = true;
          log_line("udp relay paired: session of user " + std::to_string(pair.host_uid) +
                   ", host " + client_address(pair.host.peer.ip()) +
                   ", joiner " + client_address(pair.join.peer.ip()));
        }
      }
    }
  }
}

}  // namespace lumetra::master
