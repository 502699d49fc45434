// Covers by game name (kept in memory) and by IGDB id (kept on disk).
#include <mutex>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "lumetra/igdb/igdb.hpp"
#include "lumetra/igdb/state.hpp"
#include "lumetra/scraper/names.hpp"
#include "util/similarity.hpp"

namespace lumetra::igdb {
namespace {

std::mutex cover_mutex;
std::unordered_map<std::string, std::string> cover_cache;  // normalised name -> URL or ""

FileCache& cover_id_cache() {
  static FileCache cache("igdb_covers.json");
  return cache;
}

bool blank(std::string_view text) {
  return text.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos;
}

std::string cover_url(const Json& game) {
  const std::string image = text_at(game, {"cover", "image_id"});
  return image.empty() ? std::string() : _igdb_image(image, "cover_big");
}

// The game whose normalised name is closest to key; the first of equal ratios wins.
const Json* closest(const Json& games, const std::string& key) {
  util::RatioMatcher matcher{std::string_view(key)};
  const Json* best = nullptr;
  double best_ratio = -1;
  for (const auto& game : games) {
    const double r = matcher.ratio(util::decode_utf8(scraper::_norm(text_at(game, {"name"}))));
    if (r > best_ratio) {
      best_ratio = r;
      best = &game;
    }
  }
  return best;
}

// The id as IGDB's decimal integer (leading zeros dropped); "" unless it is all digits.
std::string decimal_id(std::string_view id) {
  if (id.empty() || id.find_first_not_of("0123456789") != std::string_view::npos) return {};
  const auto first = id.find_first_not_of('0');
  return first == std::string_view::npos ? "0" : std::string(id.substr(first));
}

}  // namespace

std::string igdb_cover(std::string_view name) {
  const std::string key = scraper::_norm(name);
  {
    std::lock_guard lock(cover_mutex);
    if (auto it = cover_cache.find(key); it != cover_cache.end()) return it->second;
  }
  std::string url;
  if (!blank(name) && igdb_configured()) {
    auto answer = query(search_clause(name) +
                              " fields name,cover.image_id; where cover != null; limit 8;");
    if (answer.ok && answer.data.is_array() && !answer.data.empty())
      if (const Json* best = closest(answer.data, key)) url = cover_url(*best);
  }
  std::lock_guard lock(cover_mutex);
  cover_cache[key] = url;  // empty answers too: asked again only after a restart
  return url;
}

std::string igdb_cover_by_id(std::string_view id) {
  const std::string key(id);
  if (auto cached = cover_id_cache().get(key); cached && cached->is_string())
    return cached->get<std::string>();
  const std::string number = decimal_id(id);
  if (number.empty()) return {};
  auto answer = query("fields cover.image_id; where id=" + number + ";");
  if (!answer.ok || !answer.data.is_array() || answer.data.empty()) return {};
  std::string url = cover_url(answer.data.front());
  if (!url.empty()) cover_id_cache().put(key, url);
  return url;
}

void _igdb_reset_covers() {
  {
    std::lock_guard lock(cover_mutex);
    cover_cache.clear();
  }
  cover_id_cache().forget();
}

}  // namespace lumetra::igdb
