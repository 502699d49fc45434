/*
 * Covers two ways of cutting text into lines: last_lines keeps the newest non-empty ones, while
 * split_lines returns them all, blank ones included.
 */
#include "util/text_lines.hpp"

#include <gtest/gtest.h>

namespace lumetra::util {
namespace {

using Lines = std::vector<std::string>;

TEST(LastLines, KeepTheNewestNonEmptyLinesOfAnOutput) {
  struct Case {
    const char* name;
    std::string text;
    std::size_t max;
    // Set when text begins partway through a line. The first piece is then dropped, unless it is
    // the only one.
    bool mid;
    Lines expected;
  } cases[] = {
      {"empty", "", 3, false, {}},
      {"no final newline", "a\nb", 3, false, {"a", "b"}},
      {"CR LF and blank lines", "a\r\n\r\n\nb\r\n", 3, false, {"a", "b"}},
      {"only the newest", "1\n2\n3\n4\n", 2, false, {"3", "4"}},
      {"a cut first line is dropped", "ial line\nwhole\n", 3, true, {"whole"}},
      {"one cut line stays when it is all there is", "no newline at all", 3, true,
       {"no newline at all"}},
  };
  for (const auto& c : cases) EXPECT_EQ(last_lines(c.text, c.max, c.mid), c.expected) << c.name;
}

}  // namespace
}  // namespace lumetra::util

TEST(SplitLines, EveryLineEndAndTheLastLineWithoutOne) {
  struct Case {
    std::string_view text;
    std::vector<std::string> lines;
  };
  // CR LF counts as one end, CR or LF alone as one each. An end closes a line rather than opening
  // another, so "a\n" gives one line and "\n" one empty line.
  const Case cases[] = {
      {"", {}},
      {"a", {"a"}},
      {"a\n", {"a"}},
      {"a\r\nb\r\n", {"a", "b"}},
      {"a\rb", {"a", "b"}},
      {"a\n\r\nb", {"a", "", "b"}},      // an empty line between two ends
      {"a\r\rb", {"a", "", "b"}},        // CR CR is two ends, not one
      {"a\n\rb", {"a", "", "b"}},        // LF CR is two ends as well
      {"\n", {""}},
      {"x = \"1\"\r\n# note", {"x = \"1\"", "# note"}},
  };
  // PrintToString escapes control characters, so a failure message shows which line ends were
  // used.
  for (const auto& c : cases)
    EXPECT_EQ(lumetra::util::split_lines(c.text), c.lines) << testing::PrintToString(std::string(c.text));
}
