#pragma once
// Box art for the library: Steam's store art for Steam games, the libretro-thumbnails
// collection for ROM games (exact file names first, then a fuzzy match against the listing).
// Nothing here reports an error: art that cannot be found is simply null.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.hpp"

namespace lumetra::scraper {

// cache/boxart in the data directory, created when missing.
std::filesystem::path boxart_dir();
// Raw-file URLs of the exact-name candidates of a ROM game, in candidate order; empty when
// the system is unknown or has no thumbnail collection.
std::vector<std::string> boxart_url(std::string_view system_id, std::string_view title,
                                    std::string_view rom_name = "");
// The two Steam store images of an app id, in the order they are tried.
std::vector<std::string> steam_art_urls(std::string_view appid);
// The Steam app id of a Steam game record ("launcher" "steam" and an app id); empty otherwise.
std::string steam_appid(const Json& game);

// Path of the game's box-art file, or nullopt when no art was found. Without force an existing
// file is returned with no network access.
std::optional<std::string> fetch_boxart(const Json& game, bool force = false);

struct ScrapeResult {
  std::size_t total = 0;     // games in the index
  std::size_t fetched = 0;   // games that got art in this run
  bool unreachable = false;  // the run ended early because no source answered
};
// Games in a row whose requests got no answer at all before a scrape gives up: a library of
// thousands must not wait out a time-out per game when the machine is offline.
inline constexpr std::size_t UNREACHABLE_GAMES = 3;
// What the user reads when a scrape gave up that way.
inline constexpr const char* UNREACHABLE_TEXT = "Couldn't reach the cover source (no internet?)";
// (games done, total games, title of the game just looked at)
using ScrapeProgress = std::function<void(std::size_t, std::size_t, const std::string&)>;
// Fetches art for every game of the index that has none and records it in the index. stop,
// when given, is asked before each game; true ends the run early (what was found is kept).
// UNREACHABLE_GAMES games in a row without any answer end it early too, marked unreachable.
ScrapeResult scrape_all(const ScrapeProgress& progress = {},
                        const std::function<bool()>& stop = {});

}  // namespace lumetra::scraper
