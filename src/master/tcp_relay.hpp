#pragma once
// The TCP relay: a host registers "LUMNP1 HOST <code> <ticket>" and waits ("WAIT"); a joiner
// sends "LUMNP1 JOIN <code> <ticket>"; both get "PAIR" and their connections are joined byte
// for byte. The host's line must carry the ticket the lobby gave with the announcement, the
// joiner's one the lobby gave a friend of the host; a line without a ticket (an older
// client) is refused with a line saying so. Failed attempts are counted per address, but a
// valid ticket is never refused for its address; spliced sessions are counted per account,
// and relayed bytes share the budgets of both accounts.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "master/lobby.hpp"
#include "master/options.hpp"
#include "master/relay_guard.hpp"
#include "platform/socket.hpp"

namespace lumetra::master {

class TcpRelay {
 public:
  TcpRelay(RelayDirectory directory, const Limits& limits, const std::atomic<bool>& stopping,
           RelayBudget& budget);

  // Runs one relay connection on the calling thread, from its handshake line to its end, and
  // closes the socket. The whole line must have arrived by line_due: the deadline the
  // connection got when it was accepted, so a late first byte buys no time for the rest.
  void serve(platform::SocketHandle sock, const std::string& peer_ip,
             std::chrono::steady_clock::time_point line_due);

  int active_sessions();

 private:
  struct Waiter;
  void serve_host(platform::SocketHandle sock, const std::string& ip, const std::string& code,
                  const TicketHolder& holder);
  void serve_join(platform::SocketHandle sock, const std::string& ip, const std::string& code,
                  const TicketHolder& holder);
  void refuse(platform::SocketHandle sock, const std::string& ip, const char* line, bool count);
  int spliced_locked(std::int64_t uid) const;
  void release_locked(std::int64_t uid);

  RelayDirectory directory_;
  const Limits& limits_;
  const std::atomic<bool>& stopping_;
  RelayBudget& budget_;
  FailureTable failures_;
  std::mutex mutex_;
  std::unordered_map<std::string, std::shared_ptr<Waiter>> waiting_;  // by code
  std::unordered_map<std::int64_t, int> spliced_;                     // by account
  int active_ = 0;
};

}  // namespace lumetra::master
