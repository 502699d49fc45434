/*
 * Checks how game titles and ROM names become thumbnail file names, and how a title is matched
 * against a listing. One path cleans names into candidates and percent-encodes them into a
 * repository path. The other reduces names to lower-case words, keeps the better release where
 * several share those words, and resolves a query by close match, acronym or contained words.
 * Apart from the variant map test, the tests walk a table of inputs and results, so a rule is
 * pinned by adding a row.
 */
#include "lumetra/scraper/names.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace lumetra::scraper {
namespace {

// The fields are std::string rather than char pointers so that a case can hold a NUL byte, as the
// three-byte row of the percent-encoding test does.
struct TextCase {
  std::string input;
  std::string expected;
};

// Illegal characters become one underscore each, while white space is cut at the ends only: the
// two blanks inside "Spaced  Out" stay. The "Em" literal is split in two because a hex escape
// takes as many hex digits as follow, and the E would become part of it.
TEST(ScraperNames, LibretroNameReplacesIllegalCharactersAndTrims) {
  const TextCase table[] = {
      {"Mario & Luigi: Superstar Saga", "Mario _ Luigi_ Superstar Saga"},
      {"a&b*c/d:e`f<g>h?i\\j|k", "a_b_c_d_e_f_g_h_i_j_k"},
      {"  \tSpaced  Out \n", "Spaced  Out"},
      {"\xE3\x80\x80Wide\xC2\xA0", "Wide"},  // ideographic and no-break spaces count as white space
      {"\xE2\x80\x83" "Em\xE2\x80\xAF", "Em"},
      {"Caf\xC3\xA9 \xC3\xA0 la carte", "Caf\xC3\xA9 \xC3\xA0 la carte"},
      {" / ", "_"},
      {"", ""},
  };
  for (const auto& c : table) EXPECT_EQ(_libretro_name(c.input), c.expected) << c.input;
}

// An empty rom_name adds no candidate, so the expected list then starts with the cleaned title.
struct CandidateCase {
  std::string title;
  std::string rom_name;
  std::vector<std::string> expected;
};

// The order is the ROM's name, the cleaned title, then the title with its article moved to the
// end. The article is matched in any case but needs a blank after it, so "Theme Park" gets no
// third form. For " the  matrix" the outer blank goes first, then "the" and one blank, which
// leaves " matrix, The" with the second blank in front.
TEST(ScraperNames, CandidatesInOrderWithTheRule) {
  const CandidateCase table[] = {
      {"The Legend of Zelda", "Legend of Zelda, The (USA)",
       {"Legend of Zelda, The (USA)", "The Legend of Zelda", "Legend of Zelda, The"}},
      {"The Legend of Zelda", "", {"The Legend of Zelda", "Legend of Zelda, The"}},
      // the title is left out when it equals the ROM's name, the ", The" form never is
      {"THE KING", "THE KING", {"THE KING", "KING, The"}},
      {"The X", "X, The", {"X, The", "The X", "X, The"}},
      {"Theme Park", "Theme Park (Europe)", {"Theme Park (Europe)", "Theme Park"}},
      {"Mario & Luigi: Superstar Saga", "", {"Mario _ Luigi_ Superstar Saga"}},
      {" the  matrix", "", {"the  matrix", " matrix, The"}},
  };
  for (const auto& c : table)
    EXPECT_EQ(_candidates(c.title, c.rom_name), c.expected) << c.title << " / " << c.rom_name;
}

// Encoding works on bytes, not characters: the two UTF-8 bytes of an accented e give %C3%A9, with
// upper-case digits. The slash stays as it is, so a slash that belongs to a name has to be
// replaced before this step.
TEST(ScraperNames, PercentEncodingOfFileNames) {
  const TextCase table[] = {
      {"Mario _ Luigi_ Superstar Saga.png", "Mario%20_%20Luigi_%20Superstar%20Saga.png"},
      {"Pok\xC3\xA9mon", "Pok%C3%A9mon"},
      {"AZaz09_.-~/", "AZaz09_.-~/"},
      {"!'()*+,;=&?#%", "%21%27%28%29%2A%2B%2C%3B%3D%26%3F%23%25"},
      {std::string("\x00\x7F\xFF", 3), "%00%7F%FF"},
  };
  for (const auto& c : table) EXPECT_EQ(_quote(c.input), c.expected) << c.input;
  EXPECT_EQ(_raw_path("Nintendo_-_Game_Boy_Advance", "Mario _ Luigi_ Superstar Saga"),
            "/libretro-thumbnails/Nintendo_-_Game_Boy_Advance/master/Named_Boxarts/"
            "Mario%20_%20Luigi_%20Superstar%20Saga.png");
  EXPECT_EQ(thumbnail_repo("Nintendo - Super Nintendo Entertainment System"),
            "Nintendo_-_Super_Nintendo_Entertainment_System");
}

// A removed tag leaves no blank behind, hence "ac", while a run of other characters outside a-z
// and 0-9 becomes one blank. Lower-casing has to know Unicode and come before that replacement, or
// the Kelvin sign would be lost instead of giving "k". In "x (a (b) c)" the tag runs from the
// first opener to the first closer, and the leftover bracket is dropped like punctuation.
TEST(ScraperNames, NormRemovesTagsAndKeepsLowerCaseWords) {
  const TextCase table[] = {
      {"Super Mario World (USA) [!]", "super mario world"},
      {"Pok\xC3\xA9mon", "pok mon"},
      {"  --Foo__Bar--  ", "foo bar"},
      {"(USA)", ""},
      {"Legend of Zelda, The - A Link (Rev 1) to the Past", "legend of zelda the a link to the past"},
      {"Mario (USA", "mario usa"},  // an unclosed tag is not a tag
      {"a(b]c", "ac"},              // a tag ends at either closing bracket
      {"[!] x)", "x"},
      {"x (a (b) c)", "x c"},       // shortest run: the first closer ends it
      {"Final Fantasy III (J) [T+Eng1.05]", "final fantasy iii"},
      {"\xE2\x84\xAA" "art", "kart"},       // KELVIN SIGN lower-cases to "k"
      {"\xC4\xB0zmir", "i zmir"},            // capital I with dot: "i" plus a combining dot
      {"", ""},
  };
  for (const auto& c : table) EXPECT_EQ(_norm(c.input), c.expected) << c.input;
}

// The letters come from the normalized words, so the accented e splits "Pokémon" into "pok" and
// "mon" and the result is "pmr". A name made of stop words alone gives an empty acronym.
TEST(ScraperNames, AcronymSkipsStopWords) {
  const TextCase table[] = {
      {"Donkey Kong Country 2 (USA)", "dkc2"},
      {"The Legend of Zelda - A Link to the Past (USA)", "lzlp"},
      {"Pok\xC3\xA9mon Red", "pmr"},
      {"The Of And", ""},
      {"", ""},
  };
  for (const auto& c : table) EXPECT_EQ(_acronym(c.input), c.expected) << c.input;
}

// The rows fit this sum: 6 for a USA or World tag, minus 1 for each tag, minus 6 for each
// different unwanted word. "Game (Debug) (Proto) (USA)" gives 6 - 3 - 12 = -9. "World" in the
// title itself earns nothing, as the Europe row shows with -1.
TEST(ScraperNames, VariantScore) {
  const struct {
    std::string name;
    int expected;
  } table[] = {
      {"Super Mario World (USA)", 5},
      {"Super Mario World (Japan) (Rev 1)", -2},
      {"Super Mario World (USA) (Beta)", -2},
      {"Super Mario World (World)", 5},
      {"Super Mario World (USA, Europe)", 5},
      {"Super Mario World (Europe)", -1},
      {"Demo Demo (Europe)", -7},           // a word counts once however often it occurs
      {"Kiosk Demo Sample", -18},
      {"Zelda (usa) (Virtual Console)", -2},
      {"No Tags", 0},
      {"Game (Debug) (Proto) (USA)", -9},
  };
  for (const auto& c : table) EXPECT_EQ(_variant_score(c.name), c.expected) << c.name;
}

TEST(ScraperNames, PickKeepsTheBetterVariantAndFirstSeenOrder) {
  VariantMap map;
  _pick(map, "smw", "Super Mario World (Europe)");
  _pick(map, "zelda", "Zelda (Japan)");
  _pick(map, "smw", "Super Mario World (USA) (Beta)");  // -2 < -1: stays
  _pick(map, "smw", "Super Mario World (USA)");         // 5: replaces
  _pick(map, "smw", "Super Mario World (World)");       // tie: the first stays
  _pick(map, "zelda", "Zelda (France)");                // tie
  // Replacing a value keeps the key's place. This order matters to the fuzzy search, where the
  // first key wins between equal lengths.
  EXPECT_EQ(map.keys(), (std::vector<std::string>{"smw", "zelda"}));
  ASSERT_NE(map.find("smw"), nullptr);
  EXPECT_EQ(*map.find("smw"), "Super Mario World (USA)");
  EXPECT_EQ(*map.find("zelda"), "Zelda (Japan)");
  EXPECT_EQ(map.find("none"), nullptr);
}

// An expected std::nullopt means that the query must find nothing, which is different from finding
// an empty name.
struct FuzzyCase {
  const char* what;
  std::vector<std::string> listing;
  std::string query;
  std::optional<std::string> expected;
};

TEST(ScraperNames, FuzzyResolution) {
  // These three names share the key "super mario world", so the variant score decides: 5 for USA,
  // -1 for Europe, -2 for the USA beta.
  const std::vector<std::string> smw = {"Super Mario World (USA)", "Super Mario World (Europe)",
                                        "Super Mario World (USA) (Beta)"};
  const std::vector<std::string> karts = {"Mario Kart - Super Circuit (USA)",
                                          "Super Mario Kart (USA)"};
  // Whole acronyms of two to six letters match. For "kart" both names contain the word, and "super
  // mario kart" with 16 characters beats "mario kart super circuit" with 24. The query "[!]"
  // normalizes to no words at all and must be turned away, since an empty set of words is
  // contained in every key.
  const FuzzyCase table[] = {
      {"close match, best variant", smw, "Super Mario World (U) [!]", "Super Mario World (USA)"},
      {"acronym", {"Donkey Kong Country (USA)"}, "dkc", "Donkey Kong Country (USA)"},
      {"acronym must be whole", {"Donkey Kong Country (USA)"}, "dk", std::nullopt},
      {"acronym of another name",
       {"Donkey Kong Country (USA)", "Diddy Kong (Japan)", "Diddy Kong (USA)"}, "dk",
       "Diddy Kong (USA)"},
      {"token containment, shortest key", karts, "kart", "Super Mario Kart (USA)"},
      {"highest ratio wins",
       {"Metroid - Zero Mission (USA)", "Zero Mission Trial (USA)"}, "zero mission",
       "Zero Mission Trial (USA)"},
      {"close match before containment",
       {"Pokemon - Red Version (USA, Europe)", "Pok\xC3\xA9mon Blue"}, "Pok\xC3\xA9mon Red",
       "Pok\xC3\xA9mon Blue"},
      {"equal lengths: first key wins", {"Kart Zed One (USA)", "One Kart Zed (USA)"}, "zed",
       "Kart Zed One (USA)"},
      {"all words needed, in any order",
       {"Mario Paint (USA)", "World Tour (USA)", "World of Super Mario Bros Tour (USA)"},
       "mario world", "World of Super Mario Bros Tour (USA)"},
      {"some words missing", {"Mario Paint (USA)", "World Tour (USA)"}, "mario world",
       std::nullopt},
      {"acronym of the Zelda title",
       {"Legend of Zelda, The - A Link to the Past (USA)"}, "lzlp",
       "Legend of Zelda, The - A Link to the Past (USA)"},
      {"six letters still an acronym", {"Alpha Bravo Charlie Delta Echo Foxtrot (USA)"},
       "abcdef", "Alpha Bravo Charlie Delta Echo Foxtrot (USA)"},
      {"seven letters are not",
       {"Alpha Bravo Charlie Delta Echo Foxtrot Golf (USA)"}, "abcdefg", std::nullopt},
      {"one letter is not", {"Zed (USA)"}, "z", std::nullopt},
      {"empty listing", {}, "Super Mario World", std::nullopt},
      {"empty query matches nothing", karts, "[!]", std::nullopt},
  };
  for (const auto& c : table) {
    EXPECT_EQ(_fuzzy(c.listing, c.query), c.expected) << c.what;
    const FuzzyIndex index(c.listing);  // one index, asked twice, answers the same
    EXPECT_EQ(_fuzzy(index, c.query), c.expected) << c.what;
    EXPECT_EQ(_fuzzy(index, c.query), c.expected) << c.what;
  }
}

}  // namespace
}  // namespace lumetra::scraper
