#pragma once
// Progress of the library scrape, for the user interface to poll while /api/scrape runs.
#include <cstddef>
#include <string>

#include "lumetra/scraper/boxart.hpp"
#include "util/json.hpp"

namespace lumetra::scraper {

// Runs scrape_all while keeping the status record current; one scrape at a time counts as
// running (an overlapping call still runs, and its progress is what the record shows).
ScrapeResult scrape_with_status();
// {"running", "done", "total", "fetched", "title", "cancelled"}: the current or the last scrape,
// with "error" (UNREACHABLE_TEXT) when the last one gave up because no source answered.
Json scrape_status();
// Asks the scrapes in progress to stop after the game they are on; false when none runs.
bool cancel_scrape();

}  // namespace lumetra::scraper
