/*
 * Checks the joining of an argument list into one Windows command line against a table of pairs.
 * Each pair becomes one run of the single test body, so a new case needs only a new row.
 */
#include <gtest/gtest.h>

#include "platform/command_line.hpp"

namespace lumetra::platform {
namespace {

struct QuotingCase {
  std::vector<std::string> args;
  std::string line;
};

class WindowsQuoting : public ::testing::TestWithParam<QuotingCase> {};

TEST_P(WindowsQuoting, JoinsLikeTheCRuntimeParsesIt) {
  EXPECT_EQ(windows_command_line(GetParam().args), GetParam().line);
}

// The rows are C++ literals, so one level of backslashes belongs to the compiler. The argument
// a\"b is four characters and joins to a, three backslashes, a quote and b: its one backslash
// doubled, plus one to escape the quote. A quote alone does not get the argument wrapped; a space,
// a tab or an empty argument does.
INSTANTIATE_TEST_SUITE_P(
    Table, WindowsQuoting,
    ::testing::Values(
        QuotingCase{{}, ""},
        QuotingCase{{"plain"}, "plain"},
        QuotingCase{{"a", "b c"}, "a \"b c\""},
        QuotingCase{{""}, "\"\""},
        QuotingCase{{"x", "", "y"}, "x \"\" y"},
        QuotingCase{{"tab\there"}, "\"tab\there\""},
        QuotingCase{{" "}, "\" \""},
        QuotingCase{{"say\"hi\""}, "say\\\"hi\\\""},
        QuotingCase{{"\""}, "\\\""},
        // backslashes before a quote are doubled, then the quote is escaped
        QuotingCase{{"a\\\"b"}, "a\\\\\\\"b"},
        QuotingCase{{"a b\\\"c"}, "\"a b\\\\\\\"c\""},
        // backslashes elsewhere stay single
        QuotingCase{{"C:\\dir\\file.txt"}, "C:\\dir\\file.txt"},
        QuotingCase{{"a\\\\b"}, "a\\\\b"},
        // a trailing run is doubled only when the closing quote follows it
        QuotingCase{{"C:\\dir\\"}, "C:\\dir\\"},
        QuotingCase{{"C:\\Program Files\\"}, "\"C:\\Program Files\\\\\""},
        QuotingCase{{"C:\\RetroArch\\retroarch.exe", "-f", "-L",
                     "C:\\RetroArch\\cores\\snes9x_libretro.dll",
                     "C:\\Roms\\Super Mario World (USA).sfc"},
                    "C:\\RetroArch\\retroarch.exe -f -L C:\\RetroArch\\cores\\snes9x_libretro.dll "
                    "\"C:\\Roms\\Super Mario World (USA).sfc\""},
        QuotingCase{{"flycast.exe", "-config", "window:fullscreen=yes", "D:\\dc\\game.gdi"},
                    "flycast.exe -config window:fullscreen=yes D:\\dc\\game.gdi"}));

}  // namespace
}  // namespace lumetra::platform
