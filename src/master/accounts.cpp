/*
 * Holds the credential and throttling tools of the account server. Passwords become a
 * self-describing text that carries its own cost and salt, so checking one needs nothing but that
 * text; tokens are random and are recognised by their digest. WindowCounter keeps the times of
 * recent events per key and drops old ones when a key is touched. HashGate makes callers wait for
 * a turn before they run expensive work on their own thread, and gives the turn back when the work
 * ends. Both classes guard their whole state with one mutex.
 */
#include "master/accounts.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <charconv>
#include <vector>

#include "util/hash.hpp"
#include "util/random.hpp"

namespace lumetra::master {
namespace {

constexpr std::size_t kDigestBytes = 32;

// Two digits for each byte, high half first: 0x3f becomes "3f".
std::string to_hex(const unsigned char* data, std::size_t size) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    out += digits[data[i] >> 4];
    out += digits[data[i] & 15];
  }
  return out;
}

// The salt goes in as the hex text itself, not decoded to bytes. Hashing and checking both do so;
// changing it on one side would make every stored password fail.
std::string pbkdf2(std::string_view password, std::string_view salt, std::int64_t iterations) {
  unsigned char out[kDigestBytes];
  PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                    reinterpret_cast<const unsigned char*>(salt.data()),
                    static_cast<int>(salt.size()), static_cast<int>(iterations), EVP_sha256(),
                    sizeof out, out);
  return to_hex(out, sizeof out);
}

// Neighbouring separators give empty parts, and an empty text gives one empty part: "a$$b" has
// three. The parts are views into text, which must outlive them.
std::vector<std::string_view> split(std::string_view text, char sep) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const auto at = text.find(sep, start);
    parts.push_back(text.substr(start, at == std::string_view::npos ? text.npos : at - start));
    if (at == std::string_view::npos) return parts;
    start = at + 1;
  }
}

}  // namespace

// Each call draws a new salt, so the same password hashed twice gives two different texts; compare
// with verify_password, never by comparing the stored texts.
std::string hash_password(std::string_view password, std::int64_t iterations) {
  const std::string salt = util::random_hex(16);
  return "pbkdf2-sha256$" + std::to_string(iterations) + "$" + salt + "$" +
         pbkdf2(password, salt, iterations);
}

// Takes the cost from the stored text, not from the current settings, so accounts hashed with
// another number of iterations can still sign in.
bool verify_password(std::string_view password, const std::string& stored) {
  const auto parts = split(stored, '$');
  if (parts.size() != 4 || parts[0] != "pbkdf2-sha256") return false;
  std::int64_t iterations = 0;
  auto [ptr, ec] = std::from_chars(parts[1].data(), parts[1].data() + parts[1].size(), iterations);
  // The upper bound limits how long one check can run when a stored text holds an absurd cost, and
  // keeps the value within the int that OpenSSL takes.
  if (ec != std::errc() || iterations < 1 || iterations > 10'000'000) return false;
  const std::string computed = pbkdf2(password, parts[2], iterations);
  // The sizes are compared first because CRYPTO_memcmp reads the same number of bytes from both
  // sides.
  return computed.size() == parts[3].size() &&
         CRYPTO_memcmp(computed.data(), parts[3].data(), computed.size()) == 0;
}

std::string new_token() { return "lmt_" + util::random_hex(32); }

// Without a salt, so the same token always gives the same digest and a token can be looked up by
// it.
std::string token_digest(std::string_view token) { return util::sha256_hex(token); }

std::string check_username(std::string_view name) {
  if (name.size() < 3 || name.size() > 32) return "user name must be 3 to 32 characters";
  for (const char c : name) {
    // The ranges are spelled out instead of using isalnum, so the locale has no say and the bytes
    // of non-ASCII letters are refused.
    const bool fine = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '_' || c == '-' || c == '.';
    if (!fine) return "user name may hold only letters, digits, '_', '-' and '.'";
  }
  return {};
}

std::string check_password(std::string_view password) {
  if (password.size() < 8) return "password must be at least 8 characters";
  if (password.size() > 256) return "password is too long";
  return {};
}

// The caller holds mutex_. Events are appended in time order, so the oldest is in front and the
// loop can stop at the first one still inside the window; an event exactly window_ old is dropped.
void WindowCounter::trim(std::deque<Clock::time_point>& events, Clock::time_point now) const {
  while (!events.empty() && now - events.front() >= window_) events.pop_front();
}

bool WindowCounter::exhausted(const std::string& key) {
  std::lock_guard lock(mutex_);
  // Uses find, not the index operator, so asking about an unknown key leaves no entry behind.
  const auto it = events_.find(key);
  if (it == events_.end()) return false;
  trim(it->second, Clock::now());
  return static_cast<std::int64_t>(it->second.size()) >= limit_;
}

// Records the event even when the key is at its limit, so count can rise above the limit; callers
// that must stop there use try_add.
void WindowCounter::add(const std::string& key) {
  std::lock_guard lock(mutex_);
  const auto now = Clock::now();
  auto& events = events_[key];
  trim(events, now);
  events.push_back(now);
  // now and then forget keys whose window has passed, so the map stays small
  if (++adds_ % 1024 == 0) {
    for (auto it = events_.begin(); it != events_.end();) {
      trim(it->second, now);
      // erase returns the next element; advancing an erased iterator would be invalid.
      it = it->second.empty() ? events_.erase(it) : std::next(it);
    }
  }
}

void WindowCounter::clear(const std::string& key) {
  std::lock_guard lock(mutex_);
  events_.erase(key);
}

bool WindowCounter::try_add(const std::string& key) {
  std::lock_guard lock(mutex_);
  const auto now = Clock::now();
  auto& events = events_[key];
  trim(events, now);
  // A refused attempt is not recorded, so a client that keeps trying does not prolong its wait:
  // the next place opens when the oldest recorded event leaves the window.
  if (static_cast<std::int64_t>(events.size()) >= limit_) return false;
  events.push_back(now);
  ++adds_;
  return true;
}

void WindowCounter::remove_one(const std::string& key) {
  std::lock_guard lock(mutex_);
  const auto it = events_.find(key);
  if (it == events_.end()) return;
  // With parallel requests the newest event may be another request's, but the number left is
  // right, and the number is what the limit looks at.
  if (!it->second.empty()) it->second.pop_back();
  if (it->second.empty()) events_.erase(it);
}

std::int64_t WindowCounter::count(const std::string& key) {
  std::lock_guard lock(mutex_);
  const auto it = events_.find(key);
  if (it == events_.end()) return 0;
  trim(it->second, Clock::now());
  return static_cast<std::int64_t>(it->second.size());
}

// At least one worker and one request per address, since with none every request would wait or be
// refused for good. A queue of 0 is allowed and means that a request finding no worker is turned
// away at once.
HashGate::HashGate(std::int64_t workers, std::int64_t queue, std::int64_t per_address)
    : workers_(std::max<std::int64_t>(workers, 1)),
      queue_(std::max<std::int64_t>(queue, 0)),
      per_address_(std::max<std::int64_t>(per_address, 1)) {}

HashGate::Outcome HashGate::run(const std::string& address, const std::function<void()>& work,
                                bool urgent) {
  std::unique_lock lock(mutex_);
  const auto mine = by_address_.find(address);
  if (mine != by_address_.end() && mine->second >= per_address_) return Outcome::address_busy;
  // the rest never take the last worker: a sign-in finds it free however many sign-ups hash
  const std::int64_t plain_workers = workers_ > 1 ? workers_ - 1 : workers_;
  // With 4 workers, sign-ups stop at 3 at once and the fourth is kept for urgent work; with a
  // single worker both kinds share it.
  const bool no_worker = running_ >= workers_ || (!urgent && running_plain_ >= plain_workers);
  if (no_worker && static_cast<std::int64_t>(line_.size()) >= queue_) return Outcome::server_busy;
  ++by_address_[address];
  const std::uint64_t ticket = next_++;
  // urgent ones go behind the other urgent ones, before all others
  auto place = line_.end();
  if (urgent)
    place = std::find_if(line_.begin(), line_.end(), [](const auto& waiting) { return !waiting.second; });
  // Every request passes through the line, even when a worker is free, so a newcomer cannot
  // overtake one already waiting. Urgent tickets 5 and 7 and plain ticket 6 stand as 5, 7, 6.
  line_.insert(place, {ticket, urgent});
  turn_.wait(lock, [&] {
    // Only the front may start. A plain request held back here by plain_workers cannot block a
    // sign-in, because urgent ones are placed ahead of it.
    return running_ < workers_ && line_.front().first == ticket && (urgent || running_plain_ < plain_workers);
  });
  line_.pop_front();
  ++running_;
  if (!urgent) ++running_plain_;
  turn_.notify_all();  // a free worker may take the next in line too
  // The work must run without the lock, or only one hash could run at a time; leave takes the same
  // mutex again and would deadlock if it were still held.
  lock.unlock();
  struct Leave {
    HashGate* gate;
    const std::string& address;
    bool urgent;
    ~Leave() { gate->leave(address, urgent); }
  } leave_after{this, address, urgent};  // also when work throws
  work();
  return Outcome::ran;
}

void HashGate::leave(const std::string& address, bool urgent) {
  std::lock_guard lock(mutex_);
  --running_;
  if (!urgent) --running_plain_;
  const auto it = by_address_.find(address);
  // Entries vanish at zero, so by_address_ holds only addresses with a request in the gate.
  if (it != by_address_.end() && --it->second <= 0) by_address_.erase(it);
  // Wakes all waiters because only the one at the front can go on; a single wake-up could reach
  // another, which would just sleep again.
  turn_.notify_all();
}

std::int64_t HashGate::running() {
  std::lock_guard lock(mutex_);
  return running_;
}

std::int64_t HashGate::waiting() {
  std::lock_guard lock(mutex_);
  return static_cast<std::int64_t>(line_.size());
}

}  // namespace lumetra::master
