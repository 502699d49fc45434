#pragma once
// The netplay lobby: one hosted session per account, kept alive by heartbeats, and the
// presence of players. Everything here lives in memory; a restart forgets it, and hosts
// announce again within one heartbeat.
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace lumetra::master {

struct LobbySession {
  std::int64_t host_uid = 0;
  std::string host_name;
  std::string code;  // six characters 0-9, A-F
  std::string game;
  std::string system;
  std::string core;
  std::int64_t started = 0;  // Unix seconds
  std::chrono::steady_clock::time_point last_beat;
};

struct Presence {
  std::string playing;
  std::int64_t since = 0;  // Unix seconds
};

// Which account's live session a relay code belongs to (nullopt: none). In one process it is
// the lobby's by_code; a relay process of its own asks the lobby over HTTP.
using CodeLookup = std::function<std::optional<std::int64_t>(const std::string& code)>;

// Whether text is a session code: six characters "0"-"9", "A"-"F".
bool valid_code(std::string_view text);

class Lobby {
 public:
  explicit Lobby(std::chrono::seconds expiry) : expiry_(expiry) {}

  // Announces (or replaces) the session of host_uid; "" on success, else the reason (another
  // account's live session holds the code).
  std::string announce(LobbySession session);
  bool heartbeat(std::int64_t host_uid);
  bool stop(std::int64_t host_uid);
  std::optional<LobbySession> by_host(std::int64_t host_uid);
  // The live session a relay code belongs to.
  std::optional<LobbySession> by_code(const std::string& code);
  std::vector<LobbySession> all();

  void set_presence(std::int64_t user_id, std::string playing, std::int64_t now);
  std::optional<Presence> presence(std::int64_t user_id);

 private:
  void expire_locked();
  std::chrono::seconds expiry_;
  std::mutex mutex_;
  std::unordered_map<std::int64_t, LobbySession> sessions_;
  std::unordered_map<std::string, std::int64_t> codes_;
  std::unordered_map<std::int64_t, Presence> presence_;
};

}  // namespace lumetra::master
