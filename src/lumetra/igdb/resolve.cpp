// Resolution of a messy title to its canonical IGDB game, kept on disk for good.
#include <nlohmann/json.hpp>

#include "lumetra/igdb/igdb.hpp"
#include "lumetra/igdb/state.hpp"
#include "lumetra/scraper/names.hpp"
#include "util/similarity.hpp"

namespace lumetra::igdb {
namespace {

FileCache& resolve_cache() {
  static FileCache cache("igdb_resolve.json");
  return cache;
}

Json flag_record(const char* flag) {
  Json record = Json::object();
  record[flag] = true;
  return record;
}

// A positive integer field, or 0.
long long id_field(const Json& game, const char* key) {
  const Json* value = value_at(game, {key});
  return value && value->is_number_integer() ? value->get<long long>() : 0;
}

// A game without an integer category does not count as a main game and gets no bonus in best_hit.
bool is_main_game(const Json& game) {
  const Json* category = value_at(game, {"category"});
  return category && category->is_number_integer() && category->get<long long>() == 0;
}

// The score is name similarity plus 0.15 for a main game, so a main game at 0.80 scores 0.95 and
// beats another entry at 0.90. Ties keep the earlier hit. The pointer refers into games.
const Json* best_hit(const Json& games, const std::string& key) {
  util::RatioMatcher matcher{std::string_view(key)};
  const Json* best = nullptr;
  double best_score = 0;
  for (const auto& game : games) {
    double score = matcher.ratio(util::decode_utf8(scraper::_norm(text_at(game, {"name"}))));
    if (is_main_game(game)) score += 0.15;
    // The !best test accepts the first game whatever its score, so the result is null only for an
    // empty list.
    if (!best || score > best_score) {
      best = &game;
      best_score = score;
    }
  }
  return best;
}

// The base game's name, or fallback when the second query fails or has none.
std::string base_name(long long base_id, std::string fallback) {
  auto answer = query("fields id,name; where id=" + std::to_string(base_id) + ";");
  if (!answer.ok || !answer.data.is_array() || answer.data.empty()) return fallback;
  const Json* name = value_at(answer.data.front(), {"name"});
  return name && name->is_string() ? name->get<std::string>() : fallback;
}

}  // namespace

// The cache is consulted before the credentials, so titles resolved earlier still answer when IGDB
// is not configured.
Json igdb_resolve(std::string_view name) {
  const std::string key = scraper::_norm(name);
  if (key.empty()) return flag_record("no_match");
  if (auto cached = resolve_cache().get(key)) return *cached;
  if (!igdb_configured()) return flag_record("error");

  auto answer = query(search_clause(name) +
                            " fields id,name,category,version_parent,parent_game; limit 12;");
  if (!answer.ok) return flag_record("error");

  Json result;
  if (answer.data.is_array() && !answer.data.empty()) {
    // The array was just checked to be non-empty, so best_hit cannot return null. pick points into
    // answer.data, which has to stay unchanged while it is used.
    const Json& pick = *best_hit(answer.data, key);
    const long long own_id = id_field(pick, "id");
    long long base_id = id_field(pick, "version_parent");
    // version_parent takes precedence over parent_game, and the hit's own id comes last. A hit
    // with id 30, no version_parent and parent_game 12 resolves to 12.
    if (base_id <= 0) base_id = id_field(pick, "parent_game");
    if (base_id <= 0) base_id = own_id;
    // a hit without any id cannot name a hub; asking again later is better than keeping it
    if (base_id <= 0) return flag_record("error");
    const Json* picked_name = value_at(pick, {"name"});
    std::string name_text = picked_name && picked_name->is_string() ? picked_name->get<std::string>() : "";
    // The second request is made only when the hit is not itself the base game.
    if (base_id != own_id) name_text = base_name(base_id, std::move(name_text));
    result = Json::object();
    result["id"] = base_id;
    result["name"] = name_text;
  } else {
    result = flag_record("no_match");
  }
  // Only a resolved game or "no_match" reaches this line. The error records return earlier,
  // because storing one would stop later calls from asking again.
  resolve_cache().put(key, result);
  return result;
}

void _igdb_reset_resolve() { resolve_cache().forget(); }

}  // namespace lumetra::igdb
