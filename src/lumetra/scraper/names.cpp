/*
 * Turns game titles into the file names and URL paths of a thumbnail repository, and finds the
 * closest entry of a listing when no exact name fits. _norm brings listing names and titles to one
 * common form, and _variant_score ranks the names that share such a form. FuzzyIndex fills its
 * maps and its word index in the constructor and is only read afterwards; _fuzzy then tries close
 * match, shared words and acronym in turn, and the first hit wins.
 */
#include "lumetra/scraper/names.hpp"

#include <algorithm>
#include <array>

#include "util/similarity.hpp"
#include "util/http_client.hpp"

namespace lumetra::scraper {

namespace {

// Length of the white-space character (as Python's str.isspace) that starts at s[i], or 0.
std::size_t space_at(std::string_view s, std::size_t i) {
  // No bounds check here: s[i] must exist, and at(1) and at(2) may be read only once left has been
  // tested.
  const auto at = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
  const std::size_t left = s.size() - i;
  const unsigned char c = at(0);
  if (c == ' ' || (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x1F)) return 1;
  if (left >= 2 && c == 0xC2 && (at(1) == 0x85 || at(1) == 0xA0)) return 2;
  if (left < 3) return 0;
  if (c == 0xE1 && at(1) == 0x9A && at(2) == 0x80) return 3;  // U+1680
  // The first range has no lower bound, so the return drops third bytes under 0x80: E2 80 8A gives
  // 3, E2 80 41 gives 0.
  if (c == 0xE2 && at(1) == 0x80 &&
      (at(2) <= 0x8A || at(2) == 0xA8 || at(2) == 0xA9 || at(2) == 0xAF))
    return at(2) >= 0x80 ? 3 : 0;                              // U+2000..200A, 2028, 2029, 202F
  if (c == 0xE2 && at(1) == 0x81 && at(2) == 0x9F) return 3;  // U+205F
  if (c == 0xE3 && at(1) == 0x80 && at(2) == 0x80) return 3;  // U+3000
  return 0;
}

// Length of the white-space character that ends just before s[end], or 0. Every white-space
// sequence starts with a lead byte, so matching the tail alone is exact.
std::size_t space_before(std::string_view s, std::size_t end) {
  for (std::size_t len = 1; len <= 3 && len <= end; ++len)
    if (space_at(s.substr(0, end), end - len) == len) return len;
  return 0;
}

std::string_view trim(std::string_view s) {
  std::size_t begin = 0, end = s.size();
  while (begin < end) {
    const std::size_t len = space_at(s.substr(0, end), begin);
    if (len == 0) break;
    begin += len;
  }
  while (end > begin) {
    const std::size_t len = space_before(s.substr(begin), end - begin);
    if (len == 0) break;
    end -= len;
  }
  return s.substr(begin, end - begin);
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Lower-cases as Python's str.lower() does wherever the result can hold ASCII: ASCII letters,
// KELVIN SIGN to "k" and LATIN CAPITAL LETTER I WITH DOT ABOVE to "i" + COMBINING DOT ABOVE.
// Other characters stay; none of the callers looks at non-ASCII letters.
std::string lower(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    // compare clips at the end of s, so a sequence cut short there is simply unequal. The loop's
    // own ++i steps over the last byte of a match.
    if (s.compare(i, 3, "\xE2\x84\xAA") == 0) {
      out += 'k';
      i += 2;
    } else if (s.compare(i, 2, "\xC4\xB0") == 0) {
      // _norm turns the two added bytes into a gap, so this letter followed by "stanbul" becomes
      // "i stanbul".
      out += "i\xCC\x87";
      i += 1;
    } else {
      out += ascii_lower(s[i]);
    }
  }
  return out;
}

// Expects lower-cased text. Bytes of non-ASCII letters are no word characters, so _norm makes "pok
// mon" of "Pokémon".
bool is_word_char(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// Words of a normalised name.
std::vector<std::string_view> words_of(std::string_view normalised) {
  // The views point into normalised, so its string must outlive them. Empty parts are skipped,
  // which lets acronym_of_normalised call front() on each word.
  std::vector<std::string_view> words;
  std::size_t start = 0;
  while (start < normalised.size()) {
    std::size_t end = normalised.find(' ', start);
    if (end == std::string_view::npos) end = normalised.size();
    if (end > start) words.push_back(normalised.substr(start, end - start));
    start = end + 1;
  }
  return words;
}

bool is_stop_word(std::string_view word) {
  return std::find(std::begin(STOP), std::end(STOP), word) != std::end(STOP);
}

std::string acronym_of_normalised(std::string_view normalised) {
  std::string out;
  for (const auto word : words_of(normalised))
    if (!is_stop_word(word)) out += word.front();
  return out;
}

}  // namespace

std::string _libretro_name(std::string_view title) {
  std::string replaced(title);
  for (char& c : replaced)
    if (ILLEGAL.find(c) != std::string_view::npos) c = '_';
  return std::string(trim(replaced));
}

// The ROM name goes first, and an equal title is not listed twice. "The Sims" without a ROM name
// gives "The Sims", then "Sims, The". The list is never empty: an empty title and ROM name leave
// one empty string.
std::vector<std::string> _candidates(std::string_view title, std::string_view rom_name) {
  std::vector<std::string> out;
  if (!rom_name.empty()) out.push_back(_libretro_name(rom_name));
  const std::string name = _libretro_name(title);
  if (out.empty() || out.front() != name) out.push_back(name);
  // "The Legend of Zelda" is filed as "Legend of Zelda, The"
  if (lower(name).starts_with("the ")) out.push_back(name.substr(4) + ", The");
  return out;
}

std::string _norm(std::string_view text) {
  // bracketed tags: from "(" or "[" to the next ")" or "]"
  std::string untagged;
  untagged.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    // Either closing sign ends either kind of tag, and the first one wins: "a (b (c) d) e" keeps
    // "d" and normalises to "a d e".
    const std::size_t open = text.find_first_of("([", i);
    const std::size_t close =
        open == std::string_view::npos ? open : text.find_first_of(")]", open + 1);
    // Without a closing sign the rest is kept as text: "Doom (USA" gives "doom usa".
    if (close == std::string_view::npos) {
      untagged.append(text.substr(i));
      break;
    }
    untagged.append(text.substr(i, open - i));
    i = close + 1;
  }
  // every run of other characters becomes one space, none at either end
  const std::string lowered = lower(untagged);
  std::string out;
  out.reserve(lowered.size());
  bool gap = false;
  for (const char c : lowered) {
    if (!is_word_char(c)) {
      gap = true;
      continue;
    }
    if (gap && !out.empty()) out += ' ';
    gap = false;
    out += c;
  }
  return out;
}

std::string _acronym(std::string_view name) { return acronym_of_normalised(_norm(name)); }

// Each "(" costs a point, so fewer tags win among otherwise equal names. "Doom (USA)" scores -1 +
// 6 = 5, "Doom (USA) (Beta)" -2 + 6 - 6 = -2, plain "Doom" 0. The region adds 6 once, while every
// penalty word found subtracts 6.
int _variant_score(std::string_view name) {
  const std::string low = lower(name);
  int score = -static_cast<int>(std::count(low.begin(), low.end(), '('));
  if (low.find("(usa") != std::string::npos || low.find("(world") != std::string::npos) score += 6;
  for (const auto word : PENALTY)
    if (low.find(word) != std::string::npos) score -= 6;
  return score;
}

std::string thumbnail_repo(std::string_view libretro_name) {
  std::string out(libretro_name);
  std::replace(out.begin(), out.end(), ' ', '_');
  return out;
}

std::string _quote(std::string_view text) { return util::http::quote(text, "/"); }

std::string _raw_path(std::string_view repo, std::string_view name) {
  std::string fname(name);
  fname += ".png";
  return "/libretro-thumbnails/" + _quote(repo) + "/master/Named_Boxarts/" + _quote(fname);
}

// ---------------------------------------------------------------------------------------------

const std::string* VariantMap::find(std::string_view key) const {
  const auto it = index_.find(key);
  return it == index_.end() ? nullptr : &names_[it->second];
}

void _pick(VariantMap& map, std::string_view key, std::string_view name) {
  map.pick(key, name, _variant_score(name));
}

void VariantMap::reserve(std::size_t count) {
  keys_.reserve(count);
  names_.reserve(count);
  scores_.reserve(count);
  index_.reserve(count);
}

void VariantMap::pick(std::string_view key, std::string_view name, int score) {
  const auto it = index_.find(key);
  if (it == index_.end()) {
    // keys_, names_ and scores_ stay parallel and index_ holds the shared position, so
    // keys_.size() must be read before the key is pushed.
    index_.emplace(std::string(key), keys_.size());
    keys_.emplace_back(key);
    names_.emplace_back(name);
    scores_.push_back(score);
  } else if (score > scores_[it->second]) {
    names_[it->second] = std::string(name);
    scores_[it->second] = score;
  }
}

FuzzyIndex::FuzzyIndex(std::span<const std::string> listing) {
  by_norm_.reserve(listing.size());
  by_acronym_.reserve(listing.size() / 4);
  for (const auto& name : listing) {
    const std::string key = _norm(name);
    // Scored on the full name, because _norm has already dropped the tags that tell variants
    // apart.
    const int score = _variant_score(name);
    by_norm_.pick(key, name, score);
    by_acronym_.pick(acronym_of_normalised(key), name, score);
  }
  const auto& keys = by_norm_.keys();
  for (std::size_t position = 0; position < keys.size(); ++position) {
    for (const auto word : words_of(keys[position])) {
      auto it = word_index_.find(word);
      if (it == word_index_.end()) it = word_index_.emplace(std::string(word), std::vector<std::size_t>{}).first;
      // Positions come in ascending order, so looking at back() is enough to enter a key once when
      // it repeats a word. shortest_key_with needs the lists sorted for its binary search.
      if (it->second.empty() || it->second.back() != position) it->second.push_back(position);
    }
  }
}

const std::vector<std::size_t>* FuzzyIndex::keys_with_word(std::string_view word) const {
  const auto it = word_index_.find(word);
  return it == word_index_.end() ? nullptr : &it->second;
}

namespace {

// Position of the shortest key holding every word (the first of equal length), if any.
std::optional<std::size_t> shortest_key_with(const FuzzyIndex& index,
                                             const std::vector<std::string_view>& words) {
  // words must not be empty, since lists.front() is read below; _fuzzy checks that.
  std::vector<const std::vector<std::size_t>*> lists;
  for (const auto word : words) {
    const auto* list = index.keys_with_word(word);
    if (list == nullptr) return std::nullopt;
    lists.push_back(list);
  }
  // The shortest list goes first, as only its positions are tried against the others.
  std::sort(lists.begin(), lists.end(), [](auto* x, auto* y) { return x->size() < y->size(); });
  const auto& keys = index.by_norm().keys();
  std::optional<std::size_t> best;
  for (const std::size_t position : *lists.front()) {
    const bool in_all = std::all_of(lists.begin() + 1, lists.end(), [&](auto* list) {
      return std::binary_search(list->begin(), list->end(), position);
    });
    if (in_all && (!best || keys[position].size() < keys[*best].size())) best = position;
  }
  return best;
}

}  // namespace

std::optional<std::string> _fuzzy(const FuzzyIndex& index, std::string_view title) {
  if (index.empty()) return std::nullopt;
  const std::string q = _norm(title);
  const auto words = words_of(q);
  const auto& by_norm = index.by_norm();

  const auto close = util::get_close_matches(q, by_norm.keys(), 1, 0.6);
  // find is dereferenced unchecked, which relies on the match being one of the keys passed in.
  if (!close.empty()) return *by_norm.find(close.front());

  if (!words.empty()) {
    if (const auto position = shortest_key_with(index, words)) return by_norm.name_at(*position);
  }

  // Only a single word of 2 to 6 characters is taken for an acronym: "gta" finds a name such as
  // "Grand Theft Auto".
  if (!q.empty() && q.find(' ') == std::string::npos && q.size() >= 2 && q.size() <= 6) {
    if (const auto* name = index.by_acronym().find(q)) return *name;
  }
  return std::nullopt;
}

// Builds a whole index for one look-up; keep a FuzzyIndex for repeated ones. The temporary lives
// through the call and the result is a copy.
std::optional<std::string> _fuzzy(std::span<const std::string> listing, std::string_view title) {
  return _fuzzy(FuzzyIndex(listing), title);
}

}  // namespace lumetra::scraper
