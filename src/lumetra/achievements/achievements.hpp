#pragma once
// RetroAchievements: the account's profile, the library's games matched to the service's
// game lists, each game's achievements with their unlock state, and a diagnosis of why
// matching may fail. Without a user name and Web API key (or with the account switched off)
// every operation answers its "not connected" form at once and sends nothing.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/json.hpp"

namespace lumetra::achievements {

// System id -> the service's console id; a system not listed has no achievements.
const std::vector<std::pair<std::string, int>>& RA_CONSOLES();
std::optional<int> console_id(std::string_view system_id);

// The service's addresses: the site (LUMETRA_RA_SITE_URL; the Web API lies at site + "/API")
// and its media host (LUMETRA_RA_MEDIA_URL), without a trailing slash.
std::string site_url();
std::string media_url();
std::string api_url();

// The user name and Web API key, when the account is enabled and both are set.
struct Creds {
  std::string user;
  std::string key;
};
std::optional<Creds> _creds(const Json& config);

using Params = std::vector<std::pair<std::string, std::string>>;
// GET api_url() + "/" + endpoint + "?" + params then z (user) and y (key), form-encoded; the
// decoded JSON reply, or null on any failure. The key never appears in any log line.
Json _call(const Creds& creds, std::string_view endpoint, const Params& params,
           double timeout_s);

// The profile afresh: connected false alone without credentials; connected false with
// error "auth failed or offline" when the call fails; else connected, user, points, rank,
// avatar. A fresh answer also becomes the last known profile.
Json status();

// The profile for the state answer, which must never wait on the site: the last known
// profile of this account (kept in memory and in cache/ra_profile.json), refreshed in the
// background when older than a few minutes. Before anything is known for the account it is
// connected false with checking true. Without credentials: connected false alone.
Json status(const Json& config);
// Grows whenever the last known profile changes, so a kept state answer can be rebuilt.
std::uint64_t status_version();

// The user's completion progress: id, title, console, icon, earned, total; completed games
// first, then by earned, high to low.
Json user_games();

// Lower-case, then only the ASCII letters and digits.
std::string _ra_norm(std::string_view title);

// The service's list of games with achievements for a console: from memory, else from
// cache/ra_gl_<id>.json, else fetched (45 s). A list that could not be fetched is not kept
// (it is retried after a short pause), so a moment offline never leaves a console unmatched.
std::shared_ptr<const Json> _game_list(const Creds& creds, int console);

// Title index of a console's list: normalised title -> entry (the first entry wins), keys in
// list order.
struct TitleIndex {
  std::shared_ptr<const Json> list;
  std::vector<std::string> keys;
  std::vector<const Json*> entries;  // entries[i] belongs to keys[i]
  std::vector<std::size_t> sorted;   // positions of keys in code order, for find
  const Json* find(const std::string& key) const;
};
TitleIndex title_index(std::shared_ptr<const Json> list);

// The list entry a library game matches: exact, close (ratio >= 0.84), then prefix; null
// when none.
const Json* _match_ra(const Json& game, const TitleIndex& index);

// The library's games that the service knows: id, title, console (system name), icon,
// earned, total; by earned high to low, then title.
Json library_games();

// The achievements of a service game: the game detail (id, title, icon, console, earned,
// total, achievements), or null without credentials, without an id or when the call fails.
Json game_achievements(const Json& game_id);

// The game detail of one library game with configured true, or a refusal record
// (configured, achievements empty, error).
Json for_game(const Json& game);

// What the account sees of the library: connected, library_games, consoles_in_library,
// ra_list_sizes, matched, sample; or connected false and message without credentials.
Json ra_diagnose();

// Drops what is kept in memory (lists, indexes, profiles); the files in the cache stay.
void _forget_memory();

}  // namespace lumetra::achievements
