// Image options for a game's picker: IGDB covers, artworks and screenshots plus official art.
#include <algorithm>

#include <nlohmann/json.hpp>

#include "lumetra/igdb/igdb.hpp"
#include "lumetra/igdb/state.hpp"
#include "lumetra/library/library.hpp"
#include "lumetra/scraper/boxart.hpp"
#include "lumetra/scraper/listing.hpp"
#include "lumetra/scraper/names.hpp"
#include "lumetra/services/services.hpp"
#include "util/similarity.hpp"

namespace lumetra::igdb {
namespace {

constexpr std::string_view SPACE = " \t\r\n\f\v";

// The result is a view into text and must not outlive it. For "  a b " first is 2 and the last
// kept index is 4, so 4 - 2 + 1 = 3 characters remain.
std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(SPACE);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(SPACE) - first + 1);
}

// Appends to out and leaves earlier entries alone. A missing list or an entry without an image_id
// is skipped, so one incomplete game does not spoil the others.
void add_images(const Json& game, const char* key, std::vector<std::string>& out) {
  const Json* list = value_at(game, {key});
  if (!list || !list->is_array()) return;
  for (const auto& entry : *list)
    if (std::string image = text_at(entry, {"image_id"}); !image.empty())
      out.push_back(_igdb_image(image, "720p"));
}

// Starting from Json::array() makes an empty input come out as [] and not null.
Json string_list(const std::vector<std::string>& items) {
  Json list = Json::array();
  for (const auto& item : items) list.push_back(item);
  return list;
}

}  // namespace

std::vector<std::string> igdb_search(std::string_view name, int limit) {
  if (!igdb_configured()) return {};
  auto answer = query(search_clause(name) +
                            " fields name,cover.image_id,artworks.image_id,screenshots.image_id;"
                            " limit " + std::to_string(limit) + ";");
  if (!answer.ok || !answer.data.is_array()) return {};
  // Two lists, so that the covers of all games come before the artworks and screenshots of the
  // first one.
  std::vector<std::string> covers, extras;
  for (const auto& game : answer.data) {
    if (std::string image = text_at(game, {"cover", "image_id"}); !image.empty())
      covers.push_back(_igdb_image(image, "cover_big"));
    add_images(game, "artworks", extras);
    add_images(game, "screenshots", extras);
  }
  covers.insert(covers.end(), extras.begin(), extras.end());
  return _clean(covers);
}

std::vector<std::string> _clean(const std::vector<std::string>& urls) {
  std::vector<std::string> out;
  for (const auto& url : urls) {
    const std::string_view entry = trim(url);
    if (!entry.starts_with("http") || entry.ends_with(".svg")) continue;
    // The comparison uses the trimmed text, so the same URL with and without surrounding spaces
    // counts once. The scan is linear for each entry, which suits the short lists built here.
    if (std::find(out.begin(), out.end(), entry) != out.end()) continue;
    out.emplace_back(entry);
  }
  return out;
}

std::vector<std::string> curated_options(const Json& game, std::size_t limit) {
  if (!game.is_object()) return {};
  // A Steam app id settles the choice: the thumbnail listing is not consulted, and limit applies
  // only to the name matching below.
  if (const std::string appid = scraper::steam_appid(game); !appid.empty())
    return scraper::steam_art_urls(appid);
  const std::string system = text_at(game, {"system"});
  const std::string repo = scraper::_repo(system);
  if (repo.empty() || limit == 0) return {};
  auto listing = scraper::_listing(system);
  if (listing->empty()) return {};
  std::string rom_name = text_at(game, {"rom_name"});
  // The ROM name is preferred and the title is used only when it is empty. Either is normalised
  // before it is matched against the listing's keys.
  const std::string q = scraper::_norm(rom_name.empty() ? text_at(game, {"title"}) : rom_name);
  const auto& by_norm = listing->fuzzy().by_norm();
  std::vector<std::string> urls;
  // The cutoff of 0.4 admits loose matches, since these are options to pick from. Each key comes
  // from by_norm itself, so the lookup finds an entry.
  for (const auto& key : util::get_close_matches(q, by_norm.keys(), limit, 0.4))
    urls.push_back(services::github_raw_url() + scraper::_raw_path(repo, *by_norm.find(key)));
  return urls;
}

// The parameter hides igdb::query in this body. The IGDB request is made through igdb_search.
Json image_search(std::string_view game_id, std::string_view query) {
  const Json game = library::get_game(game_id);
  Json answer = Json::object();
  // An unknown game still gets both lists, empty, and the configured flag, but no "query" entry.
  if (!game.is_object()) {
    answer["results"] = Json::array();
    answer["curated"] = Json::array();
    answer["igdb_configured"] = igdb_configured();
    return answer;
  }
  std::string text(trim(query));
  if (text.empty()) text = text_at(game, {"title"});
  auto results = igdb_search(text, 10);
  // Covers lead the list and at most ten games are asked for, so the cut falls on the extras: 10
  // covers and 30 extras leave 10 covers and 14 extras.
  if (results.size() > 24) results.resize(24);
  answer["query"] = text;
  answer["results"] = string_list(results);
  answer["curated"] = string_list(_clean(curated_options(game)));
  answer["igdb_configured"] = igdb_configured();
  return answer;
}

}  // namespace lumetra::igdb
