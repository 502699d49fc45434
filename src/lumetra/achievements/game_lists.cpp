// The service's game list per console, kept in memory and in the cache folder, and the
// matching of library titles against it.
#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>

#include <nlohmann/json.hpp>

#include "lumetra/achievements/achievements.hpp"
#include "lumetra/achievements/values.hpp"
#include "lumetra/config/config.hpp"
#include "platform/files.hpp"
#include "util/json_access.hpp"
#include "util/json_text.hpp"
#include "util/similarity.hpp"

namespace lumetra::achievements {
namespace {

using Clock = std::chrono::steady_clock;
// A console whose list could not be fetched is asked again after this pause, not at once, so
// a page of many games does not wait out one time-out per game while the site is down. The
// pause holds for the account that was refused only: other credentials (a user who has just
// signed in, or corrected the key) ask at once.
constexpr auto kFailedListPause = std::chrono::seconds(60);

struct Lists {
  std::mutex mutex;  // guards the maps; fetches run outside it
  std::map<int, std::shared_ptr<const Json>> lists;
  std::map<int, Clock::time_point> failed;
  std::string failed_for;  // the credentials the failures above were met with
  // the title index of each console's list, built once per list
  std::map<int, std::shared_ptr<const TitleIndex>> indexes;
};

Lists& lists() {
  static Lists l;
  return l;
}

std::filesystem::path list_file(int console) {
  return config::data_dir() / "cache" / ("ra_gl_" + std::to_string(console) + ".json");
}

const std::shared_ptr<const Json>& empty_list() {
  static const auto empty = std::make_shared<const Json>(Json::array());
  return empty;
}

double similarity_cutoff() { return 0.84; }

}  // namespace

std::string _ra_norm(std::string_view title) {
  std::string out;
  out.reserve(title.size());
  for (std::size_t i = 0; i < title.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(title[i]);
    if (c >= 'A' && c <= 'Z') out.push_back(static_cast<char>(c - 'A' + 'a'));
    else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) out.push_back(static_cast<char>(c));
    // two characters outside ASCII whose lower case is an ASCII letter: U+0130 (dotted
    // capital I, "i" and a combining dot) and U+212A (Kelvin sign, "k")
    else if (c == 0xC4 && i + 1 < title.size() && static_cast<unsigned char>(title[i + 1]) == 0xB0)
      out.push_back('i'), ++i;
    else if (c == 0xE2 && i + 2 < title.size() &&
             static_cast<unsigned char>(title[i + 1]) == 0x84 &&
             static_cast<unsigned char>(title[i + 2]) == 0xAA)
      out.push_back('k'), i += 2;
  }
  return out;
}

std::shared_ptr<const Json> _game_list(const Creds& creds, int console) {
  auto& l = lists();
  {
    std::lock_guard lock(l.mutex);
    if (auto it = l.lists.find(console); it != l.lists.end()) return it->second;
  }
  const auto file = list_file(console);
  if (auto stored = util::parse_file(file.string()); stored && stored->is_array()) {
    auto list = std::make_shared<const Json>(std::move(*stored));
    std::lock_guard lock(l.mutex);
    return l.lists.emplace(console, list).first->second;
  }
  const std::string account = creds.user + '\n' + creds.key;
  {
    std::lock_guard lock(l.mutex);
    if (l.failed_for != account) {
      l.failed.clear();  // new credentials start afresh
      l.failed_for = account;
    }
    if (auto it = l.failed.find(console);
        it != l.failed.end() && Clock::now() - it->second < kFailedListPause)
      return empty_list();
  }
  Json reply = _call(creds, "API_GetGameList.php", {{"i", std::to_string(console)}, {"f", "1"}}, 45.0);
  if (!reply.is_array()) {
    // no answer, an error page or an error record: nothing is kept, the next use asks again
    std::lock_guard lock(l.mutex);
    if (l.failed_for == account) l.failed[console] = Clock::now();
    return empty_list();
  }
  auto list = std::make_shared<const Json>(std::move(reply));
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  platform::atomic_write(file, util::dumps_file(*list));  // a failed write only costs a refetch
  std::lock_guard lock(l.mutex);
  l.failed.erase(console);
  l.lists[console] = list;  // two fetches at once: the last one is kept, alike anyway
  return list;
}

const Json* TitleIndex::find(const std::string& key) const {
  // keys are few thousand at most; the index keeps a sorted copy for lookups
  const auto it = std::lower_bound(sorted.begin(), sorted.end(), key,
                                   [&](std::size_t i, const std::string& k) { return keys[i] < k; });
  return it != sorted.end() && keys[*it] == key ? entries[*it] : nullptr;
}

TitleIndex title_index(std::shared_ptr<const Json> list) {
  TitleIndex index;
  index.list = list ? std::move(list) : empty_list();
  std::map<std::string, std::size_t> seen;
  for (const auto& entry : *index.list) {
    if (!entry.is_object()) continue;
    std::string key = _ra_norm(text_of(util::member(entry, "Title")));
    if (key.empty() || seen.count(key)) continue;  // the first entry wins
    seen.emplace(key, index.keys.size());
    index.keys.push_back(std::move(key));
    index.entries.push_back(&entry);
  }
  index.sorted.reserve(index.keys.size());
  for (const auto& [key, i] : seen) index.sorted.push_back(i);
  return index;
}

std::shared_ptr<const TitleIndex> _title_index_of(const Creds& creds, int console) {
  const auto list = _game_list(creds, console);
  auto& l = lists();
  {
    std::lock_guard lock(l.mutex);
    if (auto it = l.indexes.find(console); it != l.indexes.end() && it->second->list == list)
      return it->second;
  }
  auto index = std::make_shared<const TitleIndex>(title_index(list));
  std::lock_guard lock(l.mutex);
  l.indexes[console] = index;
  return index;
}

const Json* _match_ra(const Json& game, const TitleIndex& index) {
  const std::string qt = _ra_norm(text_of(util::member(game, "title")));
  const std::string qr = _ra_norm(text_of(util::member(game, "rom_name")));
  for (const auto* q : {&qt, &qr})
    if (!q->empty())
      if (const Json* hit = index.find(*q)) return hit;
  for (const auto* q : {&qt, &qr}) {
    if (q->empty()) continue;
    const auto close = util::get_close_matches_scored(*q, index.keys, 1, similarity_cutoff());
    if (!close.empty()) return index.find(close.front().text);
  }
  if (qt.size() >= 6) {
    const Json* best = nullptr;
    std::size_t best_len = 0;
    for (std::size_t i = 0; i < index.keys.size(); ++i) {
      const auto& key = index.keys[i];
      const bool fits = key.starts_with(qt) || (key.size() >= 6 && qt.starts_with(key));
      if (fits && (!best || key.size() < best_len)) {
        best = index.entries[i];
        best_len = key.size();
      }
    }
    return best;
  }
  return nullptr;
}

void _forget_lists() {
  auto& l = lists();
  std::lock_guard lock(l.mutex);
  l.lists.clear();
  l.failed.clear();
  l.failed_for.clear();
  l.indexes.clear();
}

}  // namespace lumetra::achievements
