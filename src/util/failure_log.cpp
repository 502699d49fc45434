/*
 * Builds each report completely before taking the lock, then writes and flushes it under a mutex
 * shared by all callers.
 */
#include "util/failure_log.hpp"

#include <cstdio>
#include <exception>
#include <mutex>

namespace lumetra::util {

void log_failure(std::string_view part, std::string_view what) {
  std::string line;
  // The extra four are "[", the two characters of "] " and the newline.
  line.reserve(part.size() + what.size() + 4);
  line += '[';
  line += part;
  line += "] ";
  line += what;
  line += '\n';
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

std::string current_failure() {
  try {
    // Rethrows the exception being handled; with none active, this would terminate the program.
    throw;
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown failure";
  }
}

void log_current_failure(std::string_view part, std::string_view what) {
  std::string line(what);
  line += ": ";
  line += current_failure();
  log_failure(part, line);
}

}  // namespace lumetra::util
