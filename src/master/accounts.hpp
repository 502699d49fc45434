#pragma once
// Passwords (PBKDF2-HMAC-SHA256, salted, stored with their cost), bearer tokens (random,
// stored as SHA-256 digests) and the sliding-window counters that limit guessing.
#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace lumetra::master {

// "pbkdf2-sha256$<iterations>$<salt hex>$<digest hex>"
std::string hash_password(std::string_view password, std::int64_t iterations);
// Whether password matches a stored hash (compared in constant time).
bool verify_password(std::string_view password, const std::string& stored);

// A new bearer token (what the client keeps) and the digest the server stores of it.
std::string new_token();
std::string token_digest(std::string_view token);

// Names: 3-32 characters of letters, digits, "_", "-" and "."; the empty text when fine, else
// the reason.
std::string check_username(std::string_view name);
// Passwords: 8-256 bytes.
std::string check_password(std::string_view password);

// Counts events per key within a sliding window.
class WindowCounter {
 public:
  using Clock = std::chrono::steady_clock;
  WindowCounter(std::int64_t limit, std::chrono::seconds window) : limit_(limit), window_(window) {}
  // Whether the key has reached the limit within the window.
  bool exhausted(const std::string& key);
  void add(const std::string& key);
  void clear(const std::string& key);

 private:
  void trim(std::deque<Clock::time_point>& events, Clock::time_point now) const;
  std::int64_t limit_;
  std::chrono::seconds window_;
  std::mutex mutex_;
  std::unordered_map<std::string, std::deque<Clock::time_point>> events_;
  std::size_t adds_ = 0;
};

}  // namespace lumetra::master
