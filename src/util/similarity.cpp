#include "util/similarity.hpp"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace lumetra::util {

// ---------------------------------------------------------------------------------------------
// UTF-8

namespace {

constexpr char32_t kEscapeBase = 0xDC00;  // invalid byte b becomes U+DC00 + b (b >= 0x80)

bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Length of the valid sequence starting at s[i], or 0 when the byte there starts none.
std::size_t sequence_length(std::string_view s, std::size_t i) {
  const auto at = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = at(i);
  const std::size_t left = s.size() - i;
  if (c >= 0xC2 && c <= 0xDF) return left >= 2 && is_continuation(at(i + 1)) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (left < 3) return 0;
    const unsigned char c1 = at(i + 1);
    const unsigned char lo = c == 0xE0 ? 0xA0 : 0x80;  // no overlong forms
    const unsigned char hi = c == 0xED ? 0x9F : 0xBF;  // no surrogates
    return c1 >= lo && c1 <= hi && is_continuation(at(i + 2)) ? 3 : 0;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (left < 4) return 0;
    const unsigned char c1 = at(i + 1);
    const unsigned char lo = c == 0xF0 ? 0x90 : 0x80;
    const unsigned char hi = c == 0xF4 ? 0x8F : 0xBF;  // nothing above U+10FFFF
    return c1 >= lo && c1 <= hi && is_continuation(at(i + 2)) && is_continuation(at(i + 3))
               ? 4
               : 0;
  }
  return 0;
}

}  // namespace

void decode_utf8(std::string_view s, std::u32string& out) {
  out.clear();
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      out.push_back(c);
      ++i;
      continue;
    }
    const std::size_t len = sequence_length(s, i);
    if (len == 0) {
      out.push_back(kEscapeBase + c);
      ++i;
      continue;
    }
    char32_t cp = c & (0x7F >> len);
    for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    out.push_back(cp);
    i += len;
  }
}

std::u32string decode_utf8(std::string_view utf8) {
  std::u32string out;
  out.reserve(utf8.size());
  decode_utf8(utf8, out);
  return out;
}

// ---------------------------------------------------------------------------------------------
// Matcher

namespace {

// The ratio exactly as the reference computes it.
double score_of(std::size_t matches, std::size_t total) {
  return total ? 2.0 * static_cast<double>(matches) / static_cast<double>(total) : 1.0;
}

// Smallest M with score_of(M, total) >= cutoff, or SIZE_MAX when even M = total/2 falls short.
// Computing the bound through score_of keeps every shortcut exactly as strict as the real test.
std::size_t needed_matches(std::size_t total, double cutoff) {
  if (total == 0) return 0;
  const std::size_t most = total / 2;
  double guess = cutoff * static_cast<double>(total) / 2.0;
  std::size_t m = guess <= 0 ? 0 : std::min(most + 1, static_cast<std::size_t>(guess));
  while (m > 0 && score_of(m - 1, total) >= cutoff) --m;
  while (m <= most && score_of(m, total) < cutoff) ++m;
  return m > most ? SIZE_MAX : m;
}

}  // namespace

RatioMatcher::RatioMatcher(std::u32string b) : b_(std::move(b)) {
  alphabet_.assign(b_.begin(), b_.end());
  std::sort(alphabet_.begin(), alphabet_.end());
  alphabet_.erase(std::unique(alphabet_.begin(), alphabet_.end()), alphabet_.end());
  // Code points of a that b lacks all share the last id, which occurs nowhere in b.
  absent_ = static_cast<std::int32_t>(alphabet_.size());
  std::fill(std::begin(ascii_ids_), std::end(ascii_ids_), absent_);
  for (std::size_t k = 0; k < alphabet_.size() && alphabet_[k] < 128; ++k)
    ascii_ids_[alphabet_[k]] = static_cast<std::int32_t>(k);

  const std::size_t n = b_.size();
  b_ids_.resize(n);
  counts_.assign(alphabet_.size() + 1, 0);
  for (std::size_t j = 0; j < n; ++j) {
    b_ids_[j] = id_of(b_[j]);
    ++counts_[b_ids_[j]];
  }

  // A long b drops its "popular" code points from the block index: they never start a block.
  const bool drop_popular = n >= 200;
  const std::size_t most = n / 100 + 1;
  starts_offset_.assign(counts_.size() + 1, 0);
  for (std::size_t id = 0; id < counts_.size(); ++id) {
    const bool popular = drop_popular && counts_[id] > most;
    starts_offset_[id + 1] = starts_offset_[id] + (popular ? 0 : counts_[id]);
  }
  starts_.resize(starts_offset_.back());
  std::vector<std::uint32_t> fill(starts_offset_.begin(), starts_offset_.end() - 1);
  for (std::size_t j = 0; j < n; ++j) {
    const auto id = b_ids_[j];
    if (fill[id] < starts_offset_[id + 1]) starts_[fill[id]++] = static_cast<std::uint32_t>(j);
  }

  left_ = counts_;
  for (auto& buffer : run_len_) buffer.assign(n, 0);
  for (auto& buffer : run_stamp_) buffer.assign(n, 0);
}

std::int32_t RatioMatcher::id_of(char32_t c) const {
  if (c < 128) return ascii_ids_[c];
  const auto it = std::lower_bound(alphabet_.begin(), alphabet_.end(), c);
  return it != alphabet_.end() && *it == c ? static_cast<std::int32_t>(it - alphabet_.begin())
                                           : absent_;
}

// Counts the multiset bound over the loaded ids, then restores the unmatched counts.
void RatioMatcher::count_common() {
  std::uint32_t* left = left_.data();
  std::size_t common = 0;
  for (const auto id : a_ids_) {
    const std::uint32_t l = left[id];
    const std::uint32_t hit = l != 0;
    common += hit;
    left[id] = l - hit;
  }
  const std::uint32_t* counts = counts_.data();
  for (const auto id : a_ids_) left[id] = counts[id];
  common_ = common;
}

void RatioMatcher::load(std::u32string_view a) {
  a_ids_.resize(a.size());
  for (std::size_t i = 0; i < a.size(); ++i) a_ids_[i] = id_of(a[i]);
  count_common();
}

std::size_t RatioMatcher::load(std::string_view s) {
  a_ids_.resize(s.size());  // never more code points than bytes
  std::int32_t* ids = a_ids_.data();
  const std::int32_t* ascii = ascii_ids_;
  std::size_t n = 0;
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ids[n++] = ascii[c];
      ++i;
    } else if (const std::size_t len = sequence_length(s, i); len == 0) {
      ids[n++] = id_of(kEscapeBase + c);
      ++i;
    } else {
      char32_t cp = c & (0x7F >> len);
      for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
      ids[n++] = id_of(cp);
      i += len;
    }
  }
  a_ids_.resize(n);
  count_common();
  return n;
}

std::size_t RatioMatcher::common_characters(std::u32string_view a) {
  load(a);
  return common_;
}

RatioMatcher::Block RatioMatcher::longest_block(std::size_t alo, std::size_t ahi, std::size_t blo,
                                                std::size_t bhi) {
  std::size_t besti = alo, bestj = blo, bestsize = 0;
  // Run lengths of the previous row are those stamped with the previous row's stamp; the
  // extra step keeps the first row from seeing rows of an earlier call.
  ++stamp_;
  for (std::size_t i = alo; i < ahi; ++i) {
    const std::uint64_t row = ++stamp_;
    const auto id = a_ids_[i];
    if (id == absent_) continue;
    auto& cur_len = run_len_[row & 1];
    auto& cur_stamp = run_stamp_[row & 1];
    const auto& prev_len = run_len_[(row & 1) ^ 1];
    const auto& prev_stamp = run_stamp_[(row & 1) ^ 1];
    const std::uint32_t* first = starts_.data() + starts_offset_[id];
    const std::uint32_t* last = starts_.data() + starts_offset_[id + 1];
    if (blo > 0) first = std::lower_bound(first, last, static_cast<std::uint32_t>(blo));
    for (; first != last; ++first) {
      const std::size_t j = *first;
      if (j >= bhi) break;
      const std::uint32_t k =
          (j > 0 && prev_stamp[j - 1] == row - 1 ? prev_len[j - 1] : 0) + 1;
      cur_len[j] = k;
      cur_stamp[j] = row;
      if (k > bestsize) {
        besti = i - k + 1;
        bestj = j - k + 1;
        bestsize = k;
      }
    }
  }
  // Code points left out of the index can still extend the best block on either side.
  while (besti > alo && bestj > blo && a_ids_[besti - 1] == b_ids_[bestj - 1]) {
    --besti;
    --bestj;
    ++bestsize;
  }
  while (besti + bestsize < ahi && bestj + bestsize < bhi &&
         a_ids_[besti + bestsize] == b_ids_[bestj + bestsize])
    ++bestsize;
  return {besti, bestj, bestsize};
}

std::size_t RatioMatcher::matching_characters(std::u32string_view a) {
  load(a);
  return loaded_matches();
}

std::size_t RatioMatcher::loaded_matches() {
  std::size_t matches = 0;
  stack_.clear();
  stack_.push_back({0, a_ids_.size(), 0, b_.size()});
  while (!stack_.empty()) {
    const Range r = stack_.back();
    stack_.pop_back();
    const Block m = longest_block(r.alo, r.ahi, r.blo, r.bhi);
    if (m.size == 0) continue;
    matches += m.size;
    if (r.alo < m.i && r.blo < m.j) stack_.push_back({r.alo, m.i, r.blo, m.j});
    if (m.i + m.size < r.ahi && m.j + m.size < r.bhi)
      stack_.push_back({m.i + m.size, r.ahi, m.j + m.size, r.bhi});
  }
  return matches;
}

double RatioMatcher::ratio(std::u32string_view a) {
  return score_of(matching_characters(a), a.size() + b_.size());
}

double ratio(std::u32string_view a, std::u32string_view b) {
  RatioMatcher matcher{std::u32string(b)};
  return matcher.ratio(a);
}

double ratio(std::string_view a, std::string_view b) {
  RatioMatcher matcher{b};
  return matcher.ratio(decode_utf8(a));
}

// ---------------------------------------------------------------------------------------------
// Close matches

namespace {

struct Ranked {
  double score;
  std::u32string key;  // code points, for the tie order
  const std::string* text;
};

// "Better" in the result order: higher score, then the larger text by code point.
bool better(const Ranked& x, const Ranked& y) {
  if (x.score != y.score) return x.score > y.score;
  return x.key > y.key;
}

// The lengths of a that can reach a bar at all: real_quick_ratio (2 * min(la, lb) / (la + lb))
// rises with la up to lb and falls after it, so the passing lengths form one window.
class LengthWindow {
 public:
  explicit LengthWindow(std::size_t lb) : lb_(lb) {}

  void set_bar(double bar) {
    if (bar == bar_) return;
    bar_ = bar;
    // first passing length in [0, lb], where passing only gets easier as la grows
    std::size_t first = 0, past = lb_ + 1;
    while (first < past) {
      const std::size_t mid = first + (past - first) / 2;
      if (passes(mid)) {
        past = mid;
      } else {
        first = mid + 1;
      }
    }
    lo_ = first;
    if (lo_ > lb_) {  // not even la = lb reaches the bar
      hi_ = 0;
      return;
    }
    if (bar <= 0.0) {
      hi_ = SIZE_MAX;
      return;
    }
    const double estimate = 2.0 * static_cast<double>(lb_) / bar - static_cast<double>(lb_);
    if (estimate > 1e15) {
      hi_ = SIZE_MAX;
      return;
    }
    hi_ = std::max(lo_, static_cast<std::size_t>(estimate));
    while (hi_ > lo_ && !passes(hi_)) --hi_;
    while (passes(hi_ + 1)) ++hi_;
  }
  bool contains(std::size_t la) const { return la >= lo_ && la <= hi_; }
  std::size_t lo() const { return lo_; }
  std::size_t hi() const { return hi_; }

 private:
  bool passes(std::size_t la) const { return score_of(std::min(la, lb_), la + lb_) >= bar_; }
  std::size_t lb_;
  double bar_ = -1.0;
  std::size_t lo_ = 0, hi_ = SIZE_MAX;
};

// Whether a UTF-8 text surely decodes to more than limit code points: it has more than limit
// bytes that are not continuation bytes. Stops as soon as that is settled.
bool more_code_points_than(std::string_view s, std::size_t limit) {
  if (s.size() <= limit) return false;
  if (s.size() / 4 > limit) return true;
  std::size_t n = 0;
  for (const char c : s)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80 && ++n > limit) return true;
  return false;
}

}  // namespace

std::vector<CloseMatch> get_close_matches_scored(std::string_view word,
                                                 std::span<const std::string> possibilities,
                                                 std::size_t n, double cutoff) {
  if (n == 0) throw std::invalid_argument("n must be > 0");
  if (!(cutoff >= 0.0 && cutoff <= 1.0)) throw std::invalid_argument("cutoff must be in [0.0, 1.0]");

  RatioMatcher matcher{word};
  const std::size_t lb = matcher.b().size();
  LengthWindow window(lb);
  std::vector<Ranked> kept;  // heap with the weakest kept match on top
  kept.reserve(std::min<std::size_t>(n, 64) + 1);

  // Each test below is an upper bound of the ratio computed exactly as the ratio itself, so
  // skipping on it never changes the answer.
  for (const std::string& text : possibilities) {
    // Once n matches are kept, only a score of at least the weakest one can still enter.
    const double bar = kept.size() == n ? std::max(cutoff, kept.front().score) : cutoff;
    window.set_bar(bar);
    if (text.size() < window.lo()) continue;  // never more code points than bytes
    if (more_code_points_than(text, window.hi())) continue;
    const std::size_t la = matcher.load(text);
    if (!window.contains(la)) continue;
    const std::size_t total = la + lb;
    const std::size_t need = needed_matches(total, bar);
    if (matcher.loaded_common() < need) continue;
    const std::size_t m = matcher.loaded_matches();
    if (m < need) continue;
    Ranked candidate{score_of(m, total), decode_utf8(text), &text};
    if (kept.size() == n) {
      if (candidate.score == kept.front().score && !(candidate.key > kept.front().key)) continue;
      std::pop_heap(kept.begin(), kept.end(), better);
      kept.pop_back();
    }
    kept.push_back(std::move(candidate));
    std::push_heap(kept.begin(), kept.end(), better);
  }

  std::sort(kept.begin(), kept.end(), better);
  std::vector<CloseMatch> out;
  out.reserve(kept.size());
  for (const auto& r : kept) out.push_back({r.score, *r.text});
  return out;
}

std::vector<std::string> get_close_matches(std::string_view word,
                                           std::span<const std::string> possibilities,
                                           std::size_t n, double cutoff) {
  std::vector<std::string> out;
  for (auto& match : get_close_matches_scored(word, possibilities, n, cutoff))
    out.push_back(std::move(match.text));
  return out;
}

}  // namespace lumetra::util
