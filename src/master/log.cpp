/*
 * Writes time-stamped lines to standard error and holds two process-wide switches; log_line itself
 * does not look at quiet(), so a caller that wants silence must ask first.
 */
#include "master/log.hpp"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>

namespace lumetra::master {
namespace {
std::mutex g_mutex;
std::atomic<bool> g_quiet{false};
std::atomic<bool> g_addresses{false};
}  // namespace

void set_log_addresses(bool on) { g_addresses = on; }
std::string client_address(const std::string& ip) { return g_addresses ? ip : "-"; }

void set_quiet(bool value) { g_quiet = value; }
bool quiet() { return g_quiet; }

void log_line(std::string_view text) {
  const auto now = std::chrono::system_clock::now();
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &tm);
  // Built before the lock is taken, so the mutex covers only one write and its flush.
  std::string line = std::string(stamp) + " " + std::string(text) + "\n";
  std::lock_guard lock(g_mutex);
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace lumetra::master
