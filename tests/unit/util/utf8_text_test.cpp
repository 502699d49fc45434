#include <gtest/gtest.h>

#include "util/utf8_text.hpp"

using namespace lumetra::util;

TEST(Utf8Text, LowerCase) {
  EXPECT_EQ(lower_utf8("ABC xyz 09"), "abc xyz 09");
  EXPECT_EQ(lower_utf8("\xc3\x89T\xc3\x89 \xce\x94\xd0\x96"), "\xc3\xa9t\xc3\xa9 \xce\xb4\xd0\xb6");
  EXPECT_EQ(lower_utf8("A\xff" "B"), "a\xff" "b");  // stray bytes stay as they are
}

TEST(Utf8Text, DropInvalid) {
  EXPECT_EQ(drop_invalid_utf8("Caf\xc3\xa9 \xff\xfe!"), "Caf\xc3\xa9 !");
  EXPECT_EQ(drop_invalid_utf8("\xc3"), "");
  EXPECT_EQ(drop_invalid_utf8("\xed\xa0\x80x"), "x");  // surrogates are not UTF-8
  EXPECT_EQ(drop_invalid_utf8("\xc0\xafok"), "ok");      // nor are overlong forms
}

TEST(Utf8Text, TrimSpace) {
  EXPECT_EQ(trim_space(" \t\n x y \r\n"), "x y");
  EXPECT_EQ(trim_space("\xc2\xa0" "a" "\xe3\x80\x80"), "a");
  EXPECT_EQ(trim_space("   "), "");
  EXPECT_EQ(space_length_at("a b", 1), 1u);
  EXPECT_EQ(space_length_at("a b", 0), 0u);
}
