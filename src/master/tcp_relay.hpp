#pragma once
// The TCP relay: a host registers "LUMNP1 HOST <code>" and waits ("WAIT"); a joiner sends
// "LUMNP1 JOIN <code>"; both get "PAIR" and their connections are joined byte for byte.
// Only codes of live lobby sessions pair; failed attempts are counted per address; spliced
// sessions are counted per hosting account.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "master/accounts.hpp"
#include "master/lobby.hpp"
#include "master/options.hpp"
#include "platform/socket.hpp"

namespace lumetra::master {

class TcpRelay {
 public:
  TcpRelay(CodeLookup lookup, const Limits& limits, const std::atomic<bool>& stopping);

  // Runs one relay connection on the calling thread, from its handshake line to its end, and
  // closes the socket.
  void serve(platform::SocketHandle sock, const std::string& peer_ip);

  int active_sessions();

 private:
  struct Waiter;
  void serve_host(platform::SocketHandle sock, const std::string& ip, const std::string& code);
  void serve_join(platform::SocketHandle sock, const std::string& ip, const std::string& code);
  void refuse(platform::SocketHandle sock, const std::string& ip, const char* line, bool count);

  CodeLookup lookup_;
  const Limits& limits_;
  const std::atomic<bool>& stopping_;
  WindowCounter failures_;
  std::mutex mutex_;
  std::unordered_map<std::string, std::shared_ptr<Waiter>> waiting_;  // by code
  std::unordered_map<std::int64_t, int> spliced_;                     // by host account
  int active_ = 0;
};

}  // namespace lumetra::master
