/*
 * Wraps the library scrape so that it can be watched and stopped while it runs. One mutex guards a
 * single shared record: scrape_with_status resets it, updates it from the progress callback and
 * fills in the totals at the end, while scrape_status copies it into JSON. Cancelling goes through
 * an atomic flag that is handed to the scrape as a callback.
 */
#include "lumetra/scraper/scrape_status.hpp"

#include <atomic>
#include <mutex>

#include <nlohmann/json.hpp>

namespace lumetra::scraper {
namespace {

struct Status {
  int running = 0;  // scrapes in progress
  std::size_t done = 0, total = 0, fetched = 0;
  std::string title;
  bool cancelled = false;
  bool unreachable = false;
};

std::mutex status_mutex;
Status status;
std::atomic<bool> stop_requested{false};

}  // namespace

ScrapeResult scrape_with_status() {
  {
    std::lock_guard lock(status_mutex);
    // Only the first of overlapping scrapes clears the flag, so a second start does not undo a
    // cancel aimed at the running one.
    if (status.running++ == 0) stop_requested = false;
    status.done = status.total = status.fetched = 0;
    status.title.clear();
    status.cancelled = false;
    status.unreachable = false;
  }
  ScrapeResult result;
  try {
    result = scrape_all([](std::size_t done, std::size_t total, const std::string& title) {
      std::lock_guard lock(status_mutex);
      status.done = done;
      status.total = total;
      status.title = title;
    }, [] { return stop_requested.load(); });
  } catch (...) {
    // The count must drop on failure too, or "running" would stay true and no later scrape would
    // clear the stop flag.
    std::lock_guard lock(status_mutex);
    --status.running;
    throw;
  }
  std::lock_guard lock(status_mutex);
  --status.running;
  status.total = result.total;
  status.fetched = result.fetched;
  status.cancelled = stop_requested.load();
  status.unreachable = result.unreachable;
  return result;
}

bool cancel_scrape() {
  std::lock_guard lock(status_mutex);
  if (status.running == 0) return false;
  stop_requested = true;
  return true;
}

Json scrape_status() {
  std::lock_guard lock(status_mutex);
  Json out = Json::object();
  out["running"] = status.running > 0;
  out["done"] = status.done;
  out["total"] = status.total;
  out["fetched"] = status.fetched;
  out["title"] = status.title;
  // During a run the flag itself is reported, so a cancel shows before the scrape has stopped.
  out["cancelled"] = status.cancelled || (status.running > 0 && stop_requested.load());
  if (status.unreachable) out["error"] = UNREACHABLE_TEXT;
  return out;
}

}  // namespace lumetra::scraper
