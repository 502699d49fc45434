#pragma once
// Passwords (PBKDF2-HMAC-SHA256, salted, stored with their cost), bearer tokens (random,
// stored as SHA-256 digests) and the sliding-window counters that limit guessing.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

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
  // Adds an event unless the key has reached the limit: whether it was added. Checking and
  // counting are one step, so parallel requests cannot all pass a check before any counts.
  bool try_add(const std::string& key);
  // Takes back the newest event of the key (an attempt that turned out fine).
  void remove_one(const std::string& key);
  // The events of the key within the window.
  std::int64_t count(const std::string& key);
  void clear(const std::string& key);

 private:
  void trim(std::deque<Clock::time_point>& events, Clock::time_point now) const;
  std::int64_t limit_;
  std::chrono::seconds window_;
  std::mutex mutex_;
  std::unordered_map<std::string, std::deque<Clock::time_point>> events_;
  std::size_t adds_ = 0;
};

// Password hashing on a few workers at a time, in arrival order, so a flood of sign-ups costs
// the machine no more than those workers and a real user waits behind a short line only. An
// address has at most per_address requests in the gate (running or waiting) and at most queue
// requests wait in all; others are turned away at once, their hashing never done.
class HashGate {
 public:
  enum class Outcome { ran, address_busy, server_busy };
  HashGate(std::int64_t workers, std::int64_t queue, std::int64_t per_address);
  // Runs work (on the calling thread) when its turn comes; what happened. Urgent work (a
  // sign-in: somebody waits for it) goes before the rest (new accounts) in the line, and the
  // rest never take the last of several workers.
  Outcome run(const std::string& address, const std::function<void()>& work, bool urgent = false);
  // Requests hashing now and waiting now (for tests and figures).
  std::int64_t running();
  std::int64_t waiting();

 private:
  void leave(const std::string& address, bool urgent);
  std::int64_t workers_, queue_, per_address_;
  std::mutex mutex_;
  std::condition_variable turn_;
  std::int64_t running_ = 0;
  std::int64_t running_plain_ = 0;  // of them, not urgent
  std::uint64_t next_ = 0;
  std::deque<std::pair<std::uint64_t, bool>> line_;  // ticket, urgent
  std::unordered_map<std::string, std::int64_t> by_address_;
};

}  // namespace lumetra::master
