#pragma once
// Ratcliff/Obershelp similarity of two texts and the close-match search built on it.
//
// The values are those of Python's difflib.SequenceMatcher(None, a, b).ratio() and
// difflib.get_close_matches, bit for bit: texts are compared as Unicode code points, the
// longest block is the earliest in a and then the earliest in b, and when b has 200 or more
// code points a code point occurring more than 1 + len(b) / 100 times in b never starts a
// block (it can still extend one). The ratio is 2.0 * M / (len(a) + len(b)), computed in that
// order, so results compare equal as doubles; two empty texts give 1.0.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lumetra::util {

// Code points of a UTF-8 text. A byte that does not start a valid sequence stands for itself
// as U+DC80 + byte (the "surrogateescape" convention), so no input is rejected.
std::u32string decode_utf8(std::string_view utf8);
// Same, into a buffer that is cleared first (no allocation once it is large enough).
void decode_utf8(std::string_view utf8, std::u32string& out);

// The matcher holds the precomputed index of one second text b and compares many first
// texts a against it. Buffers are reused between calls; one matcher is not thread-safe.
class RatioMatcher {
 public:
  explicit RatioMatcher(std::u32string b);
  explicit RatioMatcher(std::string_view b_utf8) : RatioMatcher(decode_utf8(b_utf8)) {}

  const std::u32string& b() const { return b_; }

  // Number of code points in the matching blocks of a and b (M).
  std::size_t matching_characters(std::u32string_view a);
  // 2.0 * M / (len(a) + len(b)), or 1.0 when both are empty.
  double ratio(std::u32string_view a);
  // Upper bound of M from the code-point multisets (difflib's quick_ratio numerator).
  std::size_t common_characters(std::u32string_view a);

  // One pass over a UTF-8 first text: makes it the current a and returns its length in code
  // points; loaded_common() and loaded_matches() then answer for it.
  std::size_t load(std::string_view a_utf8);
  std::size_t loaded_common() const { return common_; }
  std::size_t loaded_matches();

 private:
  std::int32_t id_of(char32_t c) const;
  void load(std::u32string_view a);
  void count_common();
  // Longest block of a_ids_[alo, ahi) and b[blo, bhi); returns {i, j, size}.
  struct Block {
    std::size_t i, j, size;
  };
  Block longest_block(std::size_t alo, std::size_t ahi, std::size_t blo, std::size_t bhi);

  std::u32string b_;
  std::vector<std::int32_t> b_ids_;          // alphabet id of each position of b
  std::vector<char32_t> alphabet_;           // distinct code points of b, sorted
  std::int32_t absent_ = 0;                  // id of every code point that b lacks
  std::int32_t ascii_ids_[128];              // fast id lookup for ASCII
  std::vector<std::uint32_t> counts_;        // occurrences of each id in b (0 for absent_)
  std::vector<std::uint32_t> starts_offset_; // CSR: positions of each id that may start a block
  std::vector<std::uint32_t> starts_;
  // scratch reused across calls
  std::vector<std::int32_t> a_ids_;          // alphabet id of each code point of a
  std::size_t common_ = 0;
  std::vector<std::uint32_t> left_;          // occurrences in b not yet paired; counts_ between calls
  std::vector<std::uint32_t> run_len_[2];
  std::vector<std::uint64_t> run_stamp_[2];
  std::uint64_t stamp_ = 0;
  struct Range {
    std::size_t alo, ahi, blo, bhi;
  };
  std::vector<Range> stack_;
};

// Ratio of a (first text) to b (second text), as SequenceMatcher(None, a, b).ratio().
double ratio(std::string_view a, std::string_view b);
double ratio(std::u32string_view a, std::u32string_view b);

struct CloseMatch {
  double score;
  std::string text;
};

// The at most n possibilities whose ratio to word (possibility first, word second) is at least
// cutoff, best first: ratio descending, equal ratios by the possibility descending in code-point
// order (difflib.get_close_matches). Throws std::invalid_argument when n is 0 or cutoff lies
// outside [0, 1].
std::vector<std::string> get_close_matches(std::string_view word,
                                           std::span<const std::string> possibilities,
                                           std::size_t n = 3, double cutoff = 0.6);
std::vector<CloseMatch> get_close_matches_scored(std::string_view word,
                                                 std::span<const std::string> possibilities,
                                                 std::size_t n = 3, double cutoff = 0.6);

}  // namespace lumetra::util
