/*
 * Checks two string functions by exact result. clean_title turns a ROM file name into a display
 * title, and program_name_from_path does a simpler job on a full path. The paths are plain strings
 * that the tests never create on disk.
 */
#include <gtest/gtest.h>

#include "lumetra/library/titles.hpp"

using lumetra::library::clean_title;
using lumetra::library::program_name_from_path;

TEST(CleanTitle, Table) {
  // The first closer of either kind ends a bracketed group: in "Game [a (b] c).gba" the part "[a
  // (b]" goes and "c)" stays. A tag is kept when dropping it would leave no title, as in
  // "(Demo).iso".
  const std::pair<const char*, const char*> cases[] = {
      {"Super_Mario_World_(USA).sfc", "Super Mario World"},
      {"Legend of Zelda, The - A Link to the Past (USA) [!].sfc",
       "Legend of Zelda, The - A Link to the Past"},
      {"Game.(USA).Rev.A.zip", "Game Rev A"},
      {"(Demo).iso", "(Demo)"},
      {"[BIOS].bin", "[BIOS]"},
      {"Some_Game - .nes", "Some Game"},
      {"Game (USA] rest).gba", "Game rest)"},       // the closer need not match the opener
      {"Game [a (b] c).gba", "Game c)"},
      {"Game (unclosed.gba", "Game (unclosed"},
      {"A  \t B.nes", "A B"},
      {"- Title -.md", "Title"},
      {"no_extension", "no extension"},
      {"Caf\xc3\xa9__Racer.nes", "Caf\xc3\xa9 Racer"},
      {"Two\xe3\x80\x80\xe3\x80\x80Spaces.nes", "Two Spaces"},  // ideographic spaces count
      // a dot that is punctuation stays: after a word before a space, and in initialisms
      {"Dr. Mario (USA).nes", "Dr. Mario"},
      {"M.U.S.H.A. (Japan).md", "M.U.S.H.A."},
      {"S.C.A.T. - Special Cybernetic Attack Team (USA).nes", "S.C.A.T. - Special Cybernetic Attack Team"},
      {"Mr. Do! (USA).nes", "Mr. Do!"},
      {"Vol. 2.zip", "Vol. 2"},
      {"Game.Rev.A.zip", "Game Rev A"},  // spacers between words still go
      {"A.Game.zip", "A Game"},
      {"Dr.Mario.nes", "Dr Mario"},
      {"Ends.With.Two...(USA).nes", "Ends With Two"},
      {"M.U.S.H.A.(Japan).md", "M.U.S.H.A."},
  };
  for (const auto& [name, title] : cases) EXPECT_EQ(clean_title(name), title) << name;
}

TEST(ProgramName, FromTheFileName) {
  // Backslash and slash paths must both split, whatever the platform running the test. Spacers at
  // the ends are trimmed too: "_x_.sh" gives "x".
  EXPECT_EQ(program_name_from_path("C:\\Games\\my_cool-game.exe"), "my cool game");
  EXPECT_EQ(program_name_from_path("C:\\Games\\Tool.exe"), "Tool");
  EXPECT_EQ(program_name_from_path("/opt/games/run-me"), "run me");
  EXPECT_EQ(program_name_from_path("/opt/games/_x_.sh"), "x");
}
