#pragma once
// The IGDB client: credentials, the Twitch access token, query texts, and the art options,
// covers and canonical-game resolution built on them. Failures never raise: they give empty
// lists, empty text or the resolution's "error" record.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/json.hpp"

namespace lumetra::igdb {

inline constexpr double IGDB_TIMEOUT_S = 15.0;

struct Creds {
  std::string client_id;
  std::string client_secret;
};

// The configured credentials, each empty field falling back to the build's own
// (LUMETRA_IGDB_CLIENT_ID / LUMETRA_IGDB_CLIENT_SECRET); nullopt unless both are set.
std::optional<Creds> _igdb_creds();
bool igdb_configured();
// A valid access token (renewed 30 seconds before it expires), or nullopt.
std::optional<std::string> _igdb_token_get();

// One IGDB query: the parsed answer, or the one-line reason it failed.
struct IgdbAnswer {
  bool ok = false;
  Json data;
  std::string error;
};
// Sends text to /v4/games with the credentials and a fresh-enough token; ok false with
// error when there are no credentials or no token.
IgdbAnswer query(std::string_view text);
// The search clause: the name between double quotes, its own double quotes removed.
std::string search_clause(std::string_view name);
// An IGDB image address of the given size.
std::string _igdb_image(std::string_view image_id, std::string_view size);

// Image URLs (covers, then artworks and screenshots) for a name.
std::vector<std::string> igdb_search(std::string_view name, int limit = 10);
// Trimmed entries that begin with "http", are not ".svg" and were not seen before, in order.
std::vector<std::string> _clean(const std::vector<std::string>& urls);
// Official art: Steam's store images, or the closest libretro-thumbnails names.
std::vector<std::string> curated_options(const Json& game, std::size_t limit = 12);
// Image options for a library game: query, results, curated, igdb_configured.
Json image_search(std::string_view game_id, std::string_view query = "");

// The best IGDB cover for a name, or "" (answers, empty ones too, kept for the process).
std::string igdb_cover(std::string_view name);
// The cover of an IGDB game id (decimal digits only), or ""; found covers kept on disk.
std::string igdb_cover_by_id(std::string_view id);
// {"id", "name"} of the canonical game, {"no_match": true}, or {"error": true} when the
// answer may change on a later try (nothing cached then).
Json igdb_resolve(std::string_view name);

// Forgets the token and every in-memory cache, as a restart does (disk caches are re-read).
void _igdb_reset();

}  // namespace lumetra::igdb
