// The two INI editors on real files: the edited section as the emulators' formats want it,
// every other byte of the user's file kept, and nothing written when the edit cannot be made.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "lumetra/controllers/writers.hpp"
#include "support/temp_dir.hpp"

namespace lumetra::controllers {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;

TEST(IniKey, TakesTheTextBeforeTheFirstEqualsSign) {
  struct Case {
    const char* line;
    // No value means the line is no key line at all; a header stays a header even with an equals
    // sign in it.
    std::optional<std::string> key;
  } cases[] = {
      {"Device = XInput/0/Gamepad", "Device"},
      {"Buttons/A=`Button A`", "Buttons/A"},
      {"  spaced  = a = b", "spaced"},
      {"= value", ""},
      {"[Core]", std::nullopt},
      {"[Odd = header]", std::nullopt},
      {"# comment", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(_re_ini_key(c.line), c.key) << c.line;
}

TEST(UpdateIniSection, ReplacesOnlyThatSectionAndKeepsTheNextOneRightBehind) {
  TempDir dir;
  const auto file = dir.write("GCPadNew.ini",
                              "; mine\r\n[GCPad1]\r\nDevice = old\r\n\r\n# note\r\n[gcpad2]\r\nDevice = two\r\n");
  // A section reaches to the next header, so the blank line and the note before [gcpad2] are
  // replaced along with the old keys; the comment above the first header belongs to no section and
  // stays.
  _update_ini_section(file, "GCPad1", {{"Device", "SDL/0/Pad"}, {"Buttons/A", "`Button A`"}});
  EXPECT_EQ(read_file(file),
            "; mine\r\n[GCPad1]\r\nDevice = SDL/0/Pad\r\nButtons/A = `Button A`\r\n[gcpad2]\r\nDevice = two\r\n");
}

TEST(UpdateIniSection, FindsTheHeaderWithoutRegardToCaseAndEveryCopyOfIt) {
  TempDir dir;
  // Both copies get the same new keys and the header as the caller spells it, while a = 1 and c =
  // 3 go. Plain line feeds become CR LF even in [Other], which was not asked for.
  const auto file = dir.write("x.ini", "[gcpad1]\na = 1\n[Other]\nb = 2\n[GCPAD1]\nc = 3");
  _update_ini_section(file, "GCPad1", {{"k", "v"}});
  EXPECT_EQ(read_file(file), "[GCPad1]\r\nk = v\r\n[Other]\r\nb = 2\r\n[GCPad1]\r\nk = v\r\n");
}

TEST(UpdateIniSection, AddsTheSectionAfterABlankLineOrCreatesTheFile) {
  TempDir dir;
  const auto existing = dir.write("a.ini", "[Analytics]\nID = 6b5c\n");
  _update_ini_section(existing, "GCPad1", {{"Device", "XInput/0/Gamepad"}});
  EXPECT_EQ(read_file(existing), "[Analytics]\r\nID = 6b5c\r\n\r\n[GCPad1]\r\nDevice = XInput/0/Gamepad\r\n");

  const auto created = dir.path() / "new" / "folder" / "b.ini";
  // The missing parent folders are made as well, and a new file starts with the header, without
  // the blank line that is put before an added section.
  _update_ini_section(created, "GCPad1", {{"Device", "XInput/0/Gamepad"}});
  EXPECT_EQ(read_file(created), "[GCPad1]\r\nDevice = XInput/0/Gamepad\r\n");
}

TEST(SetIniKeys, InsertsMissingKeysBeforeTheNextHeaderAfterItsBlankLine) {
  TempDir dir;
  const auto file = dir.write("Dolphin.ini",
                              "[Core]\r\nCPUThread = True\r\n\r\n[Display]\r\nFullscreen = False\r\nOther = 1\r\n");
  // The blank line still belongs to [Core], which ends only at [Display], so the new key lands
  // below it.
  _set_ini_keys(file, "Core", {{"SIDevice0", "6"}});
  EXPECT_EQ(read_file(file),
            "[Core]\r\nCPUThread = True\r\n\r\nSIDevice0 = 6\r\n[Display]\r\nFullscreen = False\r\nOther = 1\r\n");
  // Fullscreen is present and changed where it stands; RenderToMain is not and goes to the end of
  // the section, behind Other.
  _set_ini_keys(file, "Display", {{"Fullscreen", "True"}, {"RenderToMain", "False"}});
  EXPECT_EQ(read_file(file), "[Core]\r\nCPUThread = True\r\n\r\nSIDevice0 = 6\r\n[Display]\r\n"
                             "Fullscreen = True\r\nOther = 1\r\nRenderToMain = False\r\n");
}

TEST(SetIniKeys, AMissingFileGetsTheSectionThenTheNextMergeAddsABlankLineAndItsSection) {
  TempDir dir;
  const auto file = dir.path() / "Config" / "Dolphin.ini";
  _set_ini_keys(file, "Core", {{"SIDevice0", "6"}});
  EXPECT_EQ(read_file(file), "[Core]\r\nSIDevice0 = 6\r\n");
  _set_ini_keys(file, "Display",
                {{"Fullscreen", "True"}, {"FullscreenDisplayRes", "Auto"}, {"RenderToMain", "False"}});
  EXPECT_EQ(read_file(file), "[Core]\r\nSIDevice0 = 6\r\n\r\n[Display]\r\nFullscreen = True\r\n"
                             "FullscreenDisplayRes = Auto\r\nRenderToMain = False\r\n");
}

TEST(SetIniKeys, KeysCompareWithCaseAndForeignLinesSurviveAsTheyWere) {
  TempDir dir;
  // LF, CR and CR LF ends mixed, a comment, a key of another case, no final newline
  const auto file = dir.write("GFX.ini", "[Settings]\n; keep me\rmsaa = 4\r\nMSAA=2\r\nInternalResolution = 1");
  // The section is found without regard to case and its header kept as written, but keys must
  // match exactly: msaa = 4 stays while MSAA=2 becomes MSAA = 8. The lone CR counts as a line end,
  // or msaa would be part of the comment.
  _set_ini_keys(file, "settings", {{"MSAA", "8"}, {"InternalResolution", "3"}});
  EXPECT_EQ(read_file(file), "[Settings]\r\n; keep me\r\nmsaa = 4\r\nMSAA = 8\r\nInternalResolution = 3\r\n");
}

TEST(IniEditors, RefuseALineBreakInAValueAndLeaveTheFileAsItWas) {
  TempDir dir;
  const std::string before = "[Core]\r\nSIDevice0 = 0\r\n";
  const auto file = dir.write("Dolphin.ini", before);
  // Written as it is, this value would end its line and start a section of its own.
  EXPECT_THROW(_set_ini_keys(file, "Core", {{"SIDevice0", "6\r\n[Evil]"}}), std::invalid_argument);
  EXPECT_THROW(_update_ini_section(file, "Core", {{"Device", "a\nb"}}), std::invalid_argument);
  EXPECT_EQ(read_file(file), before);
}

TEST(IniEditors, AReadOnlyFileIsReportedAndNotReplaced) {
  TempDir dir;
  const std::string before = "[GCPad1]\r\nDevice = mine\r\n";
  const auto file = dir.write("GCPadNew.ini", before);
  fs::permissions(file, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  try {
    // A rename needs write access to the folder, not to the file it replaces, so it could succeed
    // despite the mode; the editor has to refuse by itself.
    _update_ini_section(file, "GCPad1", {{"Device", "XInput/0/Gamepad"}});
    FAIL() << "a read-only file was replaced";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("read-only"), std::string::npos) << e.what();
  }
  EXPECT_EQ(read_file(file), before);
}

TEST(IniEditors, UndecodableBytesAreDroppedAndTheRestKept) {
  TempDir dir;
  // The bytes ff and fe occur in no valid UTF-8 text and are dropped; c3 a9 is a whole character
  // and stays.
  const auto file = dir.write("x.ini", "[A]\nname = caf\xc3\xa9 \xff\xfe!\n");
  _set_ini_keys(file, "A", {{"k", "v"}});
  EXPECT_EQ(read_file(file), "[A]\r\nname = caf\xc3\xa9 !\r\nk = v\r\n");
}

}  // namespace
}  // namespace lumetra::controllers
