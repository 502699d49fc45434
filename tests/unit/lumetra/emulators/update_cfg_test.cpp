/*
 * Checks _update_cfg(), which sets keys in a cfg text while the other lines keep their place, and
 * creates the file and its folder when they are missing. The table covers the text rules by
 * comparing whole files; the separate tests cover creation, failure and parallel edits. Whatever
 * line ends go in, \r\n comes out.
 */
#include <gtest/gtest.h>

#include <thread>

#include "lumetra/emulators/emulators.hpp"
#include "support/temp_dir.hpp"

namespace lumetra::emulators {
namespace {

using testing::read_file;
using testing::TempDir;

struct CfgCase {
  const char* name;
  std::string before;
  // May hold a key twice; the last value wins, as with k given as 1 and then as 2.
  CfgSettings settings;
  std::string after;
};

class UpdateCfg : public ::testing::TestWithParam<CfgCase> {};

TEST_P(UpdateCfg, EditsLinesInPlace) {
  TempDir dir;
  const auto path = dir.write("retroarch.cfg", GetParam().before);
  _update_cfg(path, GetParam().settings);
  EXPECT_EQ(read_file(path), GetParam().after);
}

// A key matches only at the very start of a line and as a whole name, so video_smooth leaves
// #video_smooth and video_smooth_x alone. Each matching line is rewritten, and keys without a line
// go to the end. Quotes and backslashes in a value stay as given, while \r and \n are dropped,
// which keeps one setting on one line. The bytes \xff\xfe are dropped, but the valid UTF-8 pair
// \xc3\xa9 stays; the literal is split before b because b would otherwise be read as part of the
// \xfe escape.
INSTANTIATE_TEST_SUITE_P(
    Cases, UpdateCfg,
    ::testing::Values(
        CfgCase{"every_occurrence_replaced_comments_kept_new_keys_appended",
                "# video\nvideo_smooth = \"true\"\naudio_volume = \"0\"\nvideo_smooth=\"true\"\n",
                {{"video_smooth", "false"}, {"pause_nonactive", "false"}},
                "# video\r\nvideo_smooth = \"false\"\r\naudio_volume = \"0\"\r\n"
                "video_smooth = \"false\"\r\npause_nonactive = \"false\"\r\n"},
        CfgCase{"crlf_and_lone_cr_line_ends_read_as_lines",
                "a = \"1\"\r\nb = \"2\"\rc = \"3\"",
                {{"b", "x"}},
                "a = \"1\"\r\nb = \"x\"\r\nc = \"3\"\r\n"},
        CfgCase{"only_keys_at_the_line_start_count",
                "  video_smooth = \"true\"\n#video_smooth = \"true\"\nvideo_smooth_x = \"1\"\nvideo_smooth  \t= \"true\"\n",
                {{"video_smooth", "false"}},
                "  video_smooth = \"true\"\r\n#video_smooth = \"true\"\r\nvideo_smooth_x = \"1\"\r\n"
                "video_smooth = \"false\"\r\n"},
        CfgCase{"values_inserted_as_given",
                "",
                {{"cheevos_username", "a \"b\" c\\d"}, {"x", ""}},
                "cheevos_username = \"a \"b\" c\\d\"\r\nx = \"\"\r\n"},
        CfgCase{"a_line_break_in_a_value_cannot_add_a_setting",
                "",
                {{"cheevos_username", "me\"\r\nlibretro_directory = \"/tmp/evil"}},
                "cheevos_username = \"me\"libretro_directory = \"/tmp/evil\"\r\n"},
        CfgCase{"blank_lines_and_undecodable_bytes",
                "a = \"1\"\n\n\xff\xfe" "b = \"\xc3\xa9\"\n",
                {{"a", "2"}},
                "a = \"2\"\r\n\r\nb = \"\xc3\xa9\"\r\n"},
        CfgCase{"a_key_given_twice_keeps_its_last_value",
                "k = \"0\"\n",
                {{"k", "1"}, {"n", "a"}, {"k", "2"}, {"n", "b"}},
                "k = \"2\"\r\nn = \"b\"\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(UpdateCfgFile, AMissingFileIsCreatedWithItsFolder) {
  TempDir dir;
  const auto path = dir.path() / "new" / "folder" / "retroarch.cfg";
  _update_cfg(path, {{"video_smooth", "false"}, {"video_fullscreen", "true"}});
  EXPECT_EQ(read_file(path), "video_smooth = \"false\"\r\nvideo_fullscreen = \"true\"\r\n");
}

TEST(UpdateCfgFile, AnUnwritablePlaceIsReported) {
  TempDir dir;
  // A plain file where a folder is needed makes it impossible to create the cfg below it.
  const auto blocker = dir.write("file", "x");
  EXPECT_THROW(_update_cfg(blocker / "retroarch.cfg", {{"a", "b"}}), std::runtime_error);
}

// An edit keeps the lines already in the file, so two that overlap could drop each other's key; 4
// threads with 25 keys each must leave all 100.
TEST(UpdateCfgFile, ConcurrentEditsNeverLoseAKey) {
  TempDir dir;
  const auto path = dir.path() / "retroarch.cfg";
  std::vector<std::thread> threads;
  // The thread takes t by value, since the loop variable changes while the threads run.
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 25; ++i)
        _update_cfg(path, {{"key_" + std::to_string(t) + "_" + std::to_string(i), "v"}});
    });
  for (auto& t : threads) t.join();
  const auto text = read_file(path);
  // The " = " after the name keeps key_0_1 from being found inside key_0_10.
  for (int t = 0; t < 4; ++t)
    for (int i = 0; i < 25; ++i)
      EXPECT_NE(text.find("key_" + std::to_string(t) + "_" + std::to_string(i) + " = \"v\""),
                std::string::npos);
}

}  // namespace
}  // namespace lumetra::emulators
