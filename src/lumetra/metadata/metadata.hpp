#pragma once
// Game details (name, date, players, summary, genres, platforms, trailer, screenshots, cover)
// from IGDB for any library game, cached per game on disk once found.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.hpp"

namespace lumetra::metadata {

inline constexpr const char* IGDB_FIELDS =
    "name,first_release_date,summary,genres.name,platforms.name,category,total_rating_count,"
    "game_modes.name,multiplayer_modes.*,videos.video_id,screenshots.image_id,cover.image_id";

// IGDB platform ids of a catalog system; empty for systems IGDB is not asked to filter by.
const std::vector<int>& IGDB_PLATFORMS(std::string_view system_id);

// The record for the game: cached "igdb" record, else a fresh look-up, else a "none" record.
Json game_meta(const Json& game, bool force = false);
// Deletes every cached record; returns how many files were removed.
std::size_t clear_cache();
// What stands between the user and game details: credentials, token, or the query.
Json igdb_test();
// cache/meta in the data directory, created when missing.
std::filesystem::path meta_dir();

// Search-friendly title: tags removed, white space collapsed, " -:" trimmed.
std::string _clean_name(const Json& game);
// Search texts to try, in order.
std::vector<std::string> _igdb_search_candidates(const Json& game);
// Lower-case ASCII words of text joined by single spaces (no tag removal).
std::string _simple_norm(std::string_view text);
// How well an IGDB result stands for the game; higher is better.
double _igdb_score(const Json& result, std::string_view qnorm, const std::vector<int>& plat);
// "21 Nov, 1990" for a Unix time, in UTC.
std::string _format_date(long long seconds);
// The "igdb" record of one IGDB result; nullopt when an entry lacks its name or image id.
std::optional<Json> _record(const Json& result);
// The game's record from IGDB, or nullopt when nothing was found.
std::optional<Json> _igdb_meta(const Json& game);

}  // namespace lumetra::metadata
