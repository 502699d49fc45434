#pragma once
// The UDP relay: each side registers "LUMNPU HOST <code>" or "LUMNPU JOIN <code>" every 2 s
// from the socket it sends its game's datagrams on; once both sides of a live lobby code are
// known, each registration is answered "LUMRDY" and every other datagram is passed to the
// other side unchanged. A side silent for udp_peer_idle_s is forgotten.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "master/lobby.hpp"
#include "master/options.hpp"
#include "platform/socket.hpp"

namespace lumetra::master {

class UdpRelay {
 public:
  UdpRelay(CodeLookup lookup, const Limits& limits);
  ~UdpRelay();

  // Binds host:port (0: a free port); false with the reason in error.
  bool bind(const std::string& host, int port, std::string& error);
  int port() const { return port_; }
  void start();
  void stop();

  std::uint64_t forwarded() const { return forwarded_; }

 private:
  void run();
  CodeLookup lookup_;
  const Limits& limits_;
  platform::SocketHandle sock_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<std::uint64_t> forwarded_{0};
  std::thread thread_;
};

}  // namespace lumetra::master
