/*
 * Holds the fuzzy text matching to stored difflib results. ratio compares two texts, RatioMatcher
 * keeps one text and compares many others with it, and the close-match functions pick the best
 * candidates above a cutoff. The comparison works on code points from decode_utf8, so the last
 * tests pin how broken UTF-8 is decoded and scored.
 */
#include "util/similarity.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace lumetra::util {
namespace {

// Reference values computed once by Python's difflib (tests/data/make_similarity_cases.py).
const nlohmann::json& cases() {
  // Parsed on the first call and kept until the program ends, so the references that tests take
  // into it stay valid.
  static const nlohmann::json data = nlohmann::json::parse(lumetra::testing::read_file(
      std::filesystem::path(LUMETRA_SOURCE_DIR) / "tests/data/similarity_cases.json"));
  return data;
}

TEST(Similarity, RatioEqualsReferenceBitForBit) {
  const auto& ratios = cases().at("ratios");
  // Without this an empty list would let the loop pass with nothing checked.
  ASSERT_GT(ratios.size(), 0u);
  for (const auto& row : ratios) {
    const auto a = row[0].get<std::string>();
    const auto b = row[1].get<std::string>();
    const double expected = row[2].get<double>();
    // Exact equality, not a tolerance: a score right at a cutoff could otherwise fall on the other
    // side.
    EXPECT_EQ(ratio(a, b), expected) << "a=" << a << "\nb=" << b;
  }
}

TEST(Similarity, MatcherReusedAcrossTextsGivesSameValues) {
  // One matcher per b, many a's in a row: scratch buffers must not leak between calls.
  const auto& ratios = cases().at("ratios");
  // Every seventh b meets every fifth a, about one pair in 35, which keeps the quadratic work
  // small.
  for (std::size_t first = 0; first < ratios.size(); first += 7) {
    const auto b = ratios[first][1].get<std::string>();
    RatioMatcher matcher{std::string_view(b)};
    for (std::size_t k = 0; k < ratios.size(); k += 5) {
      const auto a = ratios[k][0].get<std::string>();
      ASSERT_EQ(matcher.ratio(decode_utf8(a)), ratio(a, b)) << "a=" << a << "\nb=" << b;
    }
  }
}

TEST(Similarity, MultisetBoundNeverBelowMatches) {
  for (const auto& row : cases().at("ratios")) {
    RatioMatcher matcher{std::string_view(row[1].get<std::string>())};
    const auto a = decode_utf8(row[0].get<std::string>());
    // common_characters has to be an upper bound. If it fell below the real match count, using it
    // to rule out candidates early could lose a valid one.
    EXPECT_GE(matcher.common_characters(a), matcher.matching_characters(a));
  }
}

TEST(Similarity, CloseMatchesEqualReference) {
  for (const auto& q : cases().at("close_matches")) {
    // A case either names a list shared between cases or carries its own candidates.
    const auto& source = q.contains("list") ? cases().at("lists").at(q.at("list").get<std::string>())
                                            : q.at("possibilities");
    const auto possibilities = source.get<std::vector<std::string>>();
    const auto got = get_close_matches(q.at("word").get<std::string>(), possibilities,
                                       q.at("n").get<std::size_t>(), q.at("cutoff").get<double>());
    EXPECT_EQ(got, q.at("expected").get<std::vector<std::string>>())
        << "word=" << q.at("word").get<std::string>() << " n=" << q.at("n")
        << " cutoff=" << q.at("cutoff");
  }
}

TEST(Similarity, ScoredCloseMatchesCarryTheRatio) {
  const std::vector<std::string> names{"metroid zero mission", "zero mission trial"};
  // The ratio is twice the matched characters over both lengths. "zero mission" has 12: against 18
  // characters that is 24 / 30 = 0.8, against 20 it is 24 / 32 = 0.75. The better one comes first
  // although names lists it second.
  const auto got = get_close_matches_scored("zero mission", names, 3, 0.6);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].text, "zero mission trial");
  EXPECT_EQ(got[0].score, 0.8);
  EXPECT_EQ(got[1].score, 0.75);
}

TEST(Similarity, CloseMatchesRejectBadArguments) {
  const std::vector<std::string> names{"a"};
  EXPECT_THROW(get_close_matches("a", names, 0, 0.6), std::invalid_argument);
  EXPECT_THROW(get_close_matches("a", names, 1, -0.1), std::invalid_argument);
  EXPECT_THROW(get_close_matches("a", names, 1, 1.5), std::invalid_argument);
}

struct DecodeCase {
  std::string bytes;
  std::u32string code_points;
};

TEST(Similarity, DecodesUtf8AndEscapesInvalidBytes) {
  // Each byte that can't be decoded becomes its own code point, 0xDC00 plus the byte, so 0xFF
  // gives 0xDCFF and no two bad bytes fall together.
  const DecodeCase table[] = {
      {"", U""},
      {"abc", U"abc"},
      {"Pok\xC3\xA9mon", U"Pok\u00E9mon"},
      {"\xE6\x97\xA5\xF0\x9F\x98\x80", U"\u65E5\U0001F600"},
      {"a\xFFz", {U'a', 0xDCFF, U'z'}},                          // stray byte
      {"\xC3", {0xDCC3}},                                        // truncated at the end
      {"\xE2\x82" "A", {0xDCE2, 0xDC82, U'A'}},                  // truncated in the middle
      {"\xC0\xAF", {0xDCC0, 0xDCAF}},                             // overlong
      {"\xED\xA0\x80", {0xDCED, 0xDCA0, 0xDC80}},                 // encoded surrogate
      {"\xF4\x90\x80\x80", {0xDCF4, 0xDC90, 0xDC80, 0xDC80}},     // above U+10FFFF
  };
  for (const auto& c : table) EXPECT_EQ(decode_utf8(c.bytes), c.code_points) << c.bytes;
}

TEST(Similarity, InvalidBytesCompareAsThemselves) {
  EXPECT_EQ(ratio("a\xFF", "a\xFF"), 1.0);
  // Only the a matches, so 2 * 1 / 4 = 0.5. One shared replacement character for both bytes would
  // wrongly give 1.0.
  EXPECT_EQ(ratio("a\xFF", "a\xFE"), 0.5);
}

}  // namespace
}  // namespace lumetra::util
