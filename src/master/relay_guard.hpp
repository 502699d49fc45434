#pragma once
// What keeps the relays from being worn down: a fixed-size table of failed attempts per
// address (the oldest address is forgotten when it is full, so forged sources cannot grow
// it), and the byte budgets that cap relayed traffic per account and in all.
#include <chrono>
#include <cstdint>
#include <list>
#include <mutex>
#include <string>
#include <unordered_map>

namespace lumetra::master {

class FailureTable {
 public:
  using Clock = std::chrono::steady_clock;
  // limit failures within window make an address exhausted; at most slots addresses are kept.
  FailureTable(std::int64_t limit, std::chrono::seconds window, std::size_t slots);
  bool exhausted(const std::string& address);
  void add(const std::string& address);
  std::size_t size();

 private:
  struct Entry {
    std::int64_t count = 0;
    Clock::time_point since;
    std::list<std::string>::iterator age;
  };
  std::int64_t limit_;
  std::chrono::seconds window_;
  std::size_t slots_;
  std::mutex mutex_;
  std::list<std::string> order_;  // oldest first
  std::unordered_map<std::string, Entry> entries_;
};

// Token buckets of relayed bytes: one per account and one for the whole relay. A rate of 0
// means no cap. Safe to use from every relay thread.
class RelayBudget {
 public:
  using Clock = std::chrono::steady_clock;
  RelayBudget(std::int64_t account_bps, std::int64_t total_bps);
  // How many of want bytes the accounts may move now (each account of the pair pays them);
  // 0 when they must wait. take is the bytes actually taken.
  std::size_t allow(std::int64_t host_uid, std::int64_t join_uid, std::size_t want);
  void take(std::int64_t host_uid, std::int64_t join_uid, std::size_t bytes);
  // allow and take at once, for a datagram: false (nothing taken) when it does not fit.
  bool spend(std::int64_t host_uid, std::int64_t join_uid, std::size_t bytes);

 private:
  struct Bucket {
    double tokens = 0;
    Clock::time_point filled;
  };
  double level_locked(Bucket& b, std::int64_t rate, Clock::time_point now);
  Bucket& account_locked(std::int64_t uid, Clock::time_point now);
  std::int64_t account_bps_;
  std::int64_t total_bps_;
  std::mutex mutex_;
  Bucket total_;
  std::unordered_map<std::int64_t, Bucket> accounts_;
};

}  // namespace lumetra::master
