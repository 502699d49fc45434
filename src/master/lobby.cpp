#include "master/lobby.hpp"

namespace lumetra::master {

bool valid_code(std::string_view text) {
  if (text.size() != 6) return false;
  for (const char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
  return true;
}

void Lobby::expire_locked() {
  const auto now = std::chrono::steady_clock::now();
  for (auto it = sessions_.begin(); it != sessions_.end();) {
    if (now - it->second.last_beat >= expiry_) {
      codes_.erase(it->second.code);
      it = sessions_.erase(it);
    } else {
      ++it;
    }
  }
}

std::string Lobby::announce(LobbySession session) {
  std::lock_guard lock(mutex_);
  expire_locked();
  const auto taken = codes_.find(session.code);
  if (taken != codes_.end() && taken->second != session.host_uid)
    return "that session code is in use";
  if (const auto old = sessions_.find(session.host_uid); old != sessions_.end())
    codes_.erase(old->second.code);
  session.last_beat = std::chrono::steady_clock::now();
  codes_[session.code] = session.host_uid;
  sessions_[session.host_uid] = std::move(session);
  return {};
}

bool Lobby::heartbeat(std::int64_t host_uid) {
  std::lock_guard lock(mutex_);
  expire_locked();
  const auto it = sessions_.find(host_uid);
  if (it == sessions_.end()) return false;
  it->second.last_beat = std::chrono::steady_clock::now();
  return true;
}

bool Lobby::stop(std::int64_t host_uid) {
  std::lock_guard lock(mutex_);
  expire_locked();
  const auto it = sessions_.find(host_uid);
  if (it == sessions_.end()) return false;
  codes_.erase(it->second.code);
  sessions_.erase(it);
  return true;
}

std::optional<LobbySession> Lobby::by_host(std::int64_t host_uid) {
  std::lock_guard lock(mutex_);
  expire_locked();
  const auto it = sessions_.find(host_uid);
  if (it == sessions_.end()) return std::nullopt;
  return it->second;
}

std::optional<LobbySession> Lobby::by_code(const std::string& code) {
  std::lock_guard lock(mutex_);
  expire_locked();
  const auto it = codes_.find(code);
  if (it == codes_.end()) return std::nullopt;
  return sessions_.at(it->second);
}

std::vector<LobbySession> Lobby::all() {
  std::lock_guard lock(mutex_);
  expire_locked();
  std::vector<LobbySession> out;
  for (const auto& [uid, session] : sessions_) out.push_back(session);
  return out;
}

void Lobby::set_presence(std::int64_t user_id, std::string playing, std::int64_t now) {
  std::lock_guard lock(mutex_);
  presence_[user_id] = Presence{std::move(playing), now};
}

std::optional<Presence> Lobby::presence(std::int64_t user_id) {
  std::lock_guard lock(mutex_);
  const auto it = presence_.find(user_id);
  if (it == presence_.end()) return std::nullopt;
  return it->second;
}

}  // namespace lumetra::master
