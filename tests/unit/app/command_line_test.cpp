// The programs' command line, as both read it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/command_line.hpp"

namespace lumetra::app {
namespace {

using Action = CommandLine::Action;

// One row of the table: the arguments, the action expected and, for a refusal, a piece of its
// message. Rows that are not refused leave error empty.
struct Case {
  const char* name;
  std::vector<std::string> args;
  Action action;
  const char* error = "";  // a part of the refusal's text
};

class CommandLineTable : public ::testing::TestWithParam<Case> {};

TEST_P(CommandLineTable, DecidesTheAction) {
  const auto& c = GetParam();
  const CommandLine line = parse_command_line(c.args, "/opt/lumetra");
  EXPECT_EQ(line.action, c.action);
  // An empty string is found at position 0 of any text, so this check has force only for rows that
  // name a piece of the message. The one below makes up for it: a row that is not refused must
  // have no message at all.
  EXPECT_NE(line.error.find(c.error), std::string::npos) << line.error;
  if (c.action != Action::refuse) {
    EXPECT_EQ(line.error, "");
  }
}

// The rows fix which rule wins. An unknown option is refused even beside --help, --help beats
// --version in either order, and a stray word without a dash is ignored. A port must be a number
// through its last character, so 80x is refused, and 65536 is one past the top of the range. The
// lambda at the end turns the row names into test names, so they must be unique and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Options, CommandLineTable,
    ::testing::Values(
        Case{"nothing", {}, Action::run},
        Case{"serve_with_a_stray_word", {"--no-update", "--serve", "other"}, Action::run},
        Case{"help", {"--help"}, Action::help},
        Case{"short_help", {"-h"}, Action::help},
        Case{"help_anywhere", {"--serve", "--help"}, Action::help},
        Case{"version", {"--version"}, Action::version},
        Case{"help_before_version", {"--version", "--help"}, Action::help},
        Case{"unknown_long", {"--serve", "--verbose"}, Action::refuse, "unknown option --verbose"},
        Case{"unknown_short", {"-x"}, Action::refuse, "unknown option -x"},
        Case{"lone_dash", {"-"}, Action::refuse, "unknown option -"},
        Case{"unknown_beats_help", {"--help", "--frobnicate"}, Action::refuse, "--frobnicate"},
        Case{"port", {"--port", "9000"}, Action::run},
        Case{"port_joined", {"--port=0"}, Action::run},
        Case{"port_without_value", {"--port"}, Action::refuse, "--port needs a value"},
        Case{"port_not_a_number", {"--port", "http"}, Action::refuse, "not 'http'"},
        Case{"port_too_big", {"--port", "65536"}, Action::refuse, "from 0 to 65535"},
        Case{"port_negative", {"--port", "-1"}, Action::refuse, "from 0 to 65535"},
        Case{"port_with_trailing_text", {"--port=80x"}, Action::refuse, "not '80x'"},
        Case{"data_dir", {"--data-dir", "/srv/games"}, Action::run},
        Case{"data_dir_without_value", {"--serve", "--data-dir"}, Action::refuse, "--data-dir needs a value"},
        Case{"data_dir_empty", {"--data-dir="}, Action::refuse, "--data-dir needs a folder"},
        Case{"flag_with_a_value", {"--serve=yes"}, Action::refuse, "--serve takes no value"},
        // the updater's command line is the program's own: nothing else on it is read
        Case{"apply_update_first", {"--apply-update", "--bogus"}, Action::run}),
    [](const auto& info) { return std::string(info.param.name); });

// Mixes both ways of giving a value, the next argument and the joined form with an equals sign,
// and checks that flags after a value are still read.
TEST(CommandLine, CarriesTheValues) {
  const CommandLine line =
      parse_command_line({"--data-dir", "games", "--serve", "--port=9000", "--no-update"}, "/opt/x");
  EXPECT_TRUE(line.serve);
  EXPECT_TRUE(line.no_update);
  EXPECT_EQ(line.port, 9000);
  EXPECT_EQ(line.data_dir, std::filesystem::path("games"));
  EXPECT_FALSE(line.apply_update);

  // a value that looks like an option is still the value
  EXPECT_EQ(parse_command_line({"--data-dir", "--serve"}, "/opt/x").data_dir,
            std::filesystem::path("--serve"));
  // --serve was used up as the folder's name, so it must not count as the flag too.
  EXPECT_FALSE(parse_command_line({"--data-dir", "--serve"}, "/opt/x").serve);

  // With no arguments nothing may look as if it had been asked for: both flags are off and the
  // folders hold no value, which differs from an empty path.
  const CommandLine plain = parse_command_line({}, "/opt/x");
  EXPECT_FALSE(plain.serve || plain.no_update || plain.port || plain.data_dir || plain.apply_update);
}

// The argument after --apply-update is taken as the folder even when it looks like an option. When
// --apply-update comes last, the program folder passed as the second parameter, here /opt/x, takes
// its place.
TEST(CommandLine, ApplyUpdateTakesTheNextArgumentOrTheProgramFolder) {
  EXPECT_EQ(parse_command_line({"--apply-update", "--serve"}, "/opt/x").apply_update,
            std::filesystem::path("--serve"));
  EXPECT_EQ(parse_command_line({"--serve", "--apply-update"}, "/opt/x").apply_update,
            std::filesystem::path("/opt/x"));
}

// The program's name is a parameter, so the text has to carry the one given. The option strings
// include their placeholders, such as "--port N", so rewording those in the usage text fails here.
TEST(CommandLine, UsageNamesTheProgramAndEveryOption) {
  const std::string text = usage("lumetra-desktop");
  EXPECT_TRUE(text.starts_with("Usage: lumetra-desktop [options]\n")) << text;
  for (const char* option : {"--serve", "--no-update", "--port N", "--data-dir DIR", "--version", "--help"})
    EXPECT_NE(text.find(option), std::string::npos) << option;
  EXPECT_TRUE(text.ends_with("\n"));
}

}  // namespace
}  // namespace lumetra::app
