// Looking a game up on IGDB and keeping what was found.
#include <nlohmann/json.hpp>

#include "lumetra/config/config.hpp"
#include "lumetra/igdb/igdb.hpp"
#include "lumetra/igdb/state.hpp"
#include "lumetra/metadata/metadata.hpp"
#include "platform/files.hpp"
#include "util/fs.hpp"
#include "util/json_text.hpp"

namespace lumetra::metadata {
namespace fs = std::filesystem;
namespace {

// For platforms {19} the filter reads "where platforms = (19) & category = (0,8,9,10,11);".
// Without platform ids the category filter is left out as well.
std::string query_text(const std::string& search, const std::vector<int>& plat, bool filtered) {
  std::string text = igdb::search_clause(search);
  if (filtered && !plat.empty()) {
    text += " where platforms = (";
    for (std::size_t i = 0; i < plat.size(); ++i) text += (i ? "," : "") + std::to_string(plat[i]);
    text += ") & category = (0,8,9,10,11);";
  }
  text += " fields ";
  text += IGDB_FIELDS;
  text += "; limit 25;";
  return text;
}

// The answer's results; empty on any failure or an answer of another shape.
Json query(const std::string& search, const std::vector<int>& plat, bool filtered) {
  // A failed request and a search without hits look the same to first_answer, which simply moves
  // on to the next attempt.
  auto answer = igdb::query(query_text(search, plat, filtered));
  if (!answer.ok || !answer.data.is_array()) return Json::array();
  return std::move(answer.data);
}

// All search texts are tried with the filter before any is tried without it, so a filtered hit for
// a later text wins over an unfiltered hit for the first. Two texts can cost up to four requests.
Json first_answer(const std::vector<std::string>& searches, const std::vector<int>& plat) {
  for (bool filtered : {true, false})
    for (const auto& search : searches)
      if (Json results = query(search, plat, filtered); !results.empty()) return results;
  return Json::array();
}

// Game ids name cache files; one that could leave the folder gets no file.
std::optional<fs::path> cache_file(const Json& game) {
  const std::string id = igdb::text_at(game, {"id"});
  // A game whose id is refused here, such as "a/b", is looked up again on each call and never
  // stored.
  if (id.empty() || id == "." || id == ".." || id.find_first_of("/\\:") != std::string::npos ||
      id.find('\0') != std::string::npos)
    return std::nullopt;
  return meta_dir() / (id + ".json");
}

// A record without "source" counts as not found, so a cache file lacking it is looked up afresh.
bool found(const Json& record) {
  const Json* source = igdb::value_at(record, {"source"});
  return source && !(source->is_string() && source->get_ref<const std::string&>() == "none");
}

}  // namespace

fs::path meta_dir() {
  fs::path dir = config::data_dir() / "cache" / "meta";
  // A failure to create the folder is ignored; the path is returned regardless.
  std::error_code ec;
  fs::create_directories(dir, ec);
  return dir;
}

std::optional<Json> _igdb_meta(const Json& game) {
  // Credentials are checked first, so no token is asked for when there are none.
  if (!igdb::igdb_configured() || !igdb::_igdb_token_get()) return std::nullopt;
  const auto& plat = IGDB_PLATFORMS(igdb::text_at(game, {"system"}));
  const std::string qnorm = _simple_norm(_clean_name(game));
  const Json results = first_answer(_igdb_search_candidates(game), plat);
  if (results.empty()) return std::nullopt;
  // Points into results, which therefore has to stay alive and unchanged until _record has read
  // it.
  const Json* pick = nullptr;
  double best = 0;
  for (const auto& result : results) {
    const double score = _igdb_score(result, qnorm, plat);
    // The first result is taken whatever its score, since scores can be negative. After that only
    // a strictly higher score replaces it, so the earlier result wins a tie.
    if (!pick || score > best) {
      pick = &result;
      best = score;
    }
  }
  return _record(*pick);
}

// force skips reading the cache but still writes a successful look-up. If a forced look-up finds
// nothing, the caller gets the "none" record and an older cache file stays in place.
Json game_meta(const Json& game, bool force) {
  const auto file = cache_file(game);
  if (file && !force) {
    auto stored = util::parse_file(file->string());
    if (stored && stored->is_object() && found(*stored)) return std::move(*stored);
  }
  const std::string title = igdb::text_at(game, {"title"});
  Json record;
  if (auto looked_up = _igdb_meta(game)) {
    record = std::move(*looked_up);
  } else {
    record = Json::object();
    record["title"] = title;
    record["source"] = "none";
  }
  // Set before the record is stored, so a cached record carries the value from the time of its
  // look-up.
  record["igdb_configured"] = igdb::igdb_configured();
  // _record leaves the title out when IGDB gave no name; the library's own title fills the gap.
  if (!record.contains("title")) record["title"] = title;
  // "none" records are not written, so the next call tries IGDB again. A failed write is ignored
  // and only costs another look-up.
  if (file && found(record)) platform::atomic_write(*file, util::dumps_api(record));
  return record;
}

std::size_t clear_cache() {
  std::size_t removed = 0;
  std::error_code ec;
  for (fs::directory_iterator it(meta_dir(), ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().extension() != ".json") continue;
    // Removal has its own error code, because an error in ec would end the loop at the first file
    // that cannot be deleted.
    std::error_code remove_error;
    if (fs::remove(it->path(), remove_error)) ++removed;
  }
  return removed;
}

// Stops at the first stage that fails. "message" is set on each path, while "token" and "sample"
// appear only once their stage was reached.
Json igdb_test() {
  Json out = Json::object();
  if (!igdb::igdb_configured()) {
    out["configured"] = false;
    out["message"] = "No IGDB Client ID/Secret set in Settings.";
    return out;
  }
  out["configured"] = true;
  if (!igdb::_igdb_token_get()) {
    out["token"] = false;
    out["message"] = "Twitch login failed \u2014 double-check the Client ID and Client Secret.";
    return out;
  }
  out["token"] = true;
  auto answer = igdb::query("search \"Super Mario World\"; fields name; limit 3;");
  if (!answer.ok) {
    out["message"] = "Query failed: " + answer.error;
    return out;
  }
  Json sample = Json::array();
  std::string names;
  if (answer.data.is_array())
    for (const auto& game : answer.data) {
      const Json* name = igdb::value_at(game, {"name"});
      if (!name || !name->is_string()) continue;
      sample.push_back(*name);
      const auto& text = name->get_ref<const std::string&>();
      // An empty name stays in the sample but is kept out of the message, where it would leave a
      // bare comma.
      if (text.empty()) continue;
      names += (names.empty() ? "" : ", ") + text;
    }
  out["sample"] = sample;
  out["message"] = "Connected \u2014 sample search returned: " + (names.empty() ? "no results" : names);
  return out;
}

}  // namespace lumetra::metadata
