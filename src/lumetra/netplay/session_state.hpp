#pragma once
// The session record and the pieces every flow shares: installing a record, ending it, the
// heartbeat and the process watcher.
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lumetra/netplay/bridges.hpp"
#include "platform/process.hpp"
#include "util/json.hpp"

namespace lumetra::netplay::detail {

// Sends a heartbeat every 15 s until stopped; stop returns once its thread has ended.
class Heartbeat {
 public:
  Heartbeat();
  ~Heartbeat();
  void stop();

 private:
  StopSignal stop_;
  std::thread thread_;
};

struct Session {
  std::string role;  // "host" or "join"; empty when no session is active
  std::string mode;  // "dolphin", "flycast" or "" for RetroArch
  std::string code;
  std::string title;
  std::string game_id;
  std::string system;
  platform::ProcessPtr proc;
  std::shared_ptr<Bridge> bridge;
  std::shared_ptr<Heartbeat> heartbeat;
  std::vector<std::string> cmd;
};

// Held across a whole host, join or stop, so that one flow ends before the next begins.
std::mutex& flow_mutex();
// Ends the current session (heartbeat, bridge, announcement); the caller holds flow_mutex.
Json end_session();
// Puts a new record in place; the caller holds flow_mutex.
void install(Session session);
// Ends the session when proc exits, unless another session has taken its place by then.
void watch_process(platform::ProcessPtr proc);

// Result maps.
Json failure(const std::string& error);
// What a failed start of an emulator says.
std::string launch_error(const platform::SpawnResult& started);
// Withdraws this user's hosted session from the master server; failures are ignored.
void unannounce();
// A secure six-digit hexadecimal session code.
std::string draw_code();
// A game record's text field; "" when absent or not text.
std::string text_of(const Json& record, const char* key);
// Six characters 0-9, A-F.
bool valid_code(const std::string& code);
// The relay ticket of a lobby answer: its `ticket` when that is 1-40 letters and digits (it
// goes on a relay line), else "" (a lobby that gives none).
std::string ticket_of(const Json& answer);
// The session code of a host announcement's answer: the lobby's `code` when it is a valid
// one, else the code the client drew (a lobby that leaves the choice to the client).
std::string announced_code(const Json& answer, const std::string& drawn);
// The given game as a quoted title for the log.
std::string quoted(const std::string& text);

}  // namespace lumetra::netplay::detail
