#pragma once
// The UDP relay: each side registers "LUMNPU HOST <code> <ticket>" or "LUMNPU JOIN <code>
// <ticket>" every 2 s from the socket it sends its game's datagrams on, with the same tickets
// as on the TCP relay; once both sides of a live lobby code are known, each registration is
// answered "LUMRDY" and every other datagram is passed to the other side unchanged, as far as
// the accounts' byte budgets allow. A side silent for udp_peer_idle_s is forgotten; a place
// held by a live address is never given to another one. Registrations without a ticket
// (older clients) are dropped unanswered: an answer would reach their emulator.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "master/lobby.hpp"
#include "master/options.hpp"
#include "master/relay_guard.hpp"
#include "platform/socket.hpp"

namespace lumetra::master {

class UdpRelay {
 public:
  UdpRelay(RelayDirectory directory, const Limits& limits, RelayBudget& budget);
  ~UdpRelay();

  // Binds host:port (0: a free port); false with the reason in error.
  bool bind(const std::string& host, int port, std::string& error);
  int port() const { return port_; }
  void start();
  void stop();

  std::uint64_t forwarded() const { return forwarded_; }

 private:
  void run();
  RelayDirectory directory_;
  const Limits& limits_;
  RelayBudget& budget_;
  platform::SocketHandle sock_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<std::uint64_t> forwarded_{0};
  std::thread thread_;
};

}  // namespace lumetra::master
