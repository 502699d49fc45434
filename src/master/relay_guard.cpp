/*
 * Counts failures per address and meters relayed bytes, all in memory. FailureTable pairs a map of
 * entries with a list in order of window start, tied by the iterator in each entry, so both must
 * change together under mutex_. RelayBudget refills a bucket only when it is looked at: allow
 * measures the room, the caller moves its bytes, and take charges what was really moved.
 */
#include "master/relay_guard.hpp"

#include <algorithm>

namespace lumetra::master {

// At least one slot is kept: with 0, the eviction loop in add would call front on an empty list.
FailureTable::FailureTable(std::int64_t limit, std::chrono::seconds window, std::size_t slots)
    : limit_(limit), window_(window), slots_(std::max<std::size_t>(slots, 1)) {}

bool FailureTable::exhausted(const std::string& address) {
  std::lock_guard lock(mutex_);
  const auto it = entries_.find(address);
  if (it == entries_.end()) return false;
  if (Clock::now() - it->second.since >= window_) {
    order_.erase(it->second.age);
    entries_.erase(it);
    return false;
  }
  return it->second.count >= limit_;
}

void FailureTable::add(const std::string& address) {
  std::lock_guard lock(mutex_);
  const auto now = Clock::now();
  auto it = entries_.find(address);
  if (it != entries_.end() && now - it->second.since >= window_) {
    order_.erase(it->second.age);
    entries_.erase(it);
    it = entries_.end();
  }
  if (it == entries_.end()) {
    while (entries_.size() >= slots_) {
      entries_.erase(order_.front());
      order_.pop_front();
    }
    order_.push_back(address);
    it = entries_.emplace(address, Entry{0, now, std::prev(order_.end())}).first;
  }
  // since is left alone, so the window runs from the first failure: with a limit of 5, the fifth
  // add makes exhausted true until the window ends or the entry is evicted.
  ++it->second.count;
}

std::size_t FailureTable::size() {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

RelayBudget::RelayBudget(std::int64_t account_bps, std::int64_t total_bps)
    : account_bps_(std::max<std::int64_t>(account_bps, 0)),
      total_bps_(std::max<std::int64_t>(total_bps, 0)) {
  total_.tokens = static_cast<double>(total_bps_);
  total_.filled = Clock::now();
}

// Refills a bucket for the time passed; it holds at most one second of its rate.
double RelayBudget::level_locked(Bucket& b, std::int64_t rate, Clock::time_point now) {
  const double passed = std::chrono::duration<double>(now - b.filled).count();
  // Debt left by take is paid off first: at a rate of 1000, a level of -500 is -200 after 0.3 s.
  b.tokens = std::min(static_cast<double>(rate), b.tokens + passed * static_cast<double>(rate));
  b.filled = now;
  return b.tokens;
}

RelayBudget::Bucket& RelayBudget::account_locked(std::int64_t uid, Clock::time_point now) {
  auto it = accounts_.find(uid);
  if (it == accounts_.end()) {
    // The sweep may erase any full bucket, so a reference from an earlier call must not be used
    // after this one.
    if (accounts_.size() > 100000) {
      // buckets that are full again hold nothing worth keeping
      for (auto i = accounts_.begin(); i != accounts_.end();)
        i = level_locked(i->second, account_bps_, now) >= static_cast<double>(account_bps_)
                ? accounts_.erase(i)
                : std::next(i);
    }
    it = accounts_.emplace(uid, Bucket{static_cast<double>(account_bps_), now}).first;
  }
  return it->second;
}

std::size_t RelayBudget::allow(std::int64_t host_uid, std::int64_t join_uid, std::size_t want) {
  if (!account_bps_ && !total_bps_) return want;
  std::lock_guard lock(mutex_);
  const auto now = Clock::now();
  double room = static_cast<double>(want);
  if (total_bps_) room = std::min(room, level_locked(total_, total_bps_, now));
  if (account_bps_) {
    room = std::min(room, level_locked(account_locked(host_uid, now), account_bps_, now));
    if (join_uid && join_uid != host_uid)
      room = std::min(room, level_locked(account_locked(join_uid, now), account_bps_, now));
  }
  // A bucket in debt gives negative room, which must not reach the cast to an unsigned type.
  return room < 1 ? 0 : static_cast<std::size_t>(room);
}

void RelayBudget::take(std::int64_t host_uid, std::int64_t join_uid, std::size_t bytes) {
  if (!account_bps_ && !total_bps_) return;
  std::lock_guard lock(mutex_);
  const auto now = Clock::now();
  const double n = static_cast<double>(bytes);
  if (total_bps_) total_.tokens -= n;
  if (account_bps_) {
    account_locked(host_uid, now).tokens -= n;
    if (join_uid && join_uid != host_uid) account_locked(join_uid, now).tokens -= n;
  }
}

bool RelayBudget::spend(std::int64_t host_uid, std::int64_t join_uid, std::size_t bytes) {
  if (!account_bps_ && !total_bps_) return true;
  // allow never answers more than bytes, so a smaller number means some bucket cannot cover the
  // whole datagram.
  if (allow(host_uid, join_uid, bytes) < bytes) return false;
  take(host_uid, join_uid, bytes);
  return true;
}

}  // namespace lumetra::master
