/*
 * Checks the UTF-8 helpers on literal bytes: lower-casing, dropping invalid sequences and trimming
 * white space. They work on whole characters, yet differ on broken input: lower_utf8 keeps stray
 * bytes and drop_invalid_utf8 removes them.
 */
#include <gtest/gtest.h>

#include "util/utf8_text.hpp"

using namespace lumetra::util;

TEST(Utf8Text, LowerCase) {
  EXPECT_EQ(lower_utf8("ABC xyz 09"), "abc xyz 09");
  EXPECT_EQ(lower_utf8("\xc3\x89T\xc3\x89 \xce\x94\xd0\x96"), "\xc3\xa9t\xc3\xa9 \xce\xb4\xd0\xb6");
  EXPECT_EQ(lower_utf8("A\xff" "B"), "a\xff" "b");  // stray bytes stay as they are
}

// Unicode's simple lower-case mappings, the same on every system and in every locale.
TEST(Utf8Text, LowerCaseFollowsUnicode) {
  struct Case {
    const char* what;
    const char* text;
    const char* lower;
  };
  const Case cases[] = {
      {"Latin-1, and the two letters it leaves alone", "\xc3\x80\xc3\x96\xc3\x97\xc3\x98\xc3\x9e\xc3\x9f",
       "\xc3\xa0\xc3\xb6\xc3\x97\xc3\xb8\xc3\xbe\xc3\x9f"},  // ÀÖ×ØÞß
      {"pairs in turn (Latin Extended-A)", "\xc4\x80\xc4\x81\xc4\xae\xc4\xaf",
       "\xc4\x81\xc4\x81\xc4\xaf\xc4\xaf"},
      {"dotted capital I, with its dot kept", "\xc4\xb0", "i\xcc\x87"},
      {"Greek with final sigma", "\xce\xa3\xce\x9f\xcf\x82", "\xcf\x83\xce\xbf\xcf\x82"},  // ΣΟς
      {"Cyrillic", "\xd0\x81\xd0\x96\xd0\xaf", "\xd1\x91\xd0\xb6\xd1\x8f"},                // ЁЖЯ
      {"capital sharp s", "\xe1\xba\x9e", "\xc3\x9f"},
      {"Roman numerals and circled letters", "\xe2\x85\xa0\xe2\x92\xb6", "\xe2\x85\xb0\xe2\x93\x90"},
      {"full-width letters", "\xef\xbc\xa1\xef\xbc\xba", "\xef\xbd\x81\xef\xbd\x9a"},
      {"outside the BMP (Deseret)", "\xf0\x90\x90\x80", "\xf0\x90\x90\xa8"},
      {"no case at all", "\xe2\x98\x83 \xe3\x82\xb2\xe3\x83\xbc\xe3\x83\xa0 \xf0\x9f\x8e\xae",
       "\xe2\x98\x83 \xe3\x82\xb2\xe3\x83\xbc\xe3\x83\xa0 \xf0\x9f\x8e\xae"},
  };
  for (const auto& c : cases) EXPECT_EQ(lower_utf8(c.text), c.lower) << c.what;
}

TEST(Utf8Text, DropInvalid) {
  EXPECT_EQ(drop_invalid_utf8("Caf\xc3\xa9 \xff\xfe!"), "Caf\xc3\xa9 !");
  // A lead byte without its continuation goes too, which may leave nothing.
  EXPECT_EQ(drop_invalid_utf8("\xc3"), "");
  EXPECT_EQ(drop_invalid_utf8("\xed\xa0\x80x"), "x");  // surrogates are not UTF-8
  EXPECT_EQ(drop_invalid_utf8("\xc0\xafok"), "ok");      // nor are overlong forms
}

TEST(Utf8Text, TrimSpace) {
  EXPECT_EQ(trim_space(" \t\n x y \r\n"), "x y");
  // The no-break space takes two bytes and the ideographic space three; each has to go as a whole,
  // or a partial character would remain.
  EXPECT_EQ(trim_space("\xc2\xa0" "a" "\xe3\x80\x80"), "a");
  EXPECT_EQ(trim_space("   "), "");
  // The result is the length of the space at that position, with 0 for no space there.
  EXPECT_EQ(space_length_at("a b", 1), 1u);
  EXPECT_EQ(space_length_at("a b", 0), 0u);
}
