#include <gtest/gtest.h>

#include "lumetra/library/library.hpp"

namespace library = lumetra::library;

TEST(GameIds, RomIdsHashSystemAndFileName) {
  EXPECT_EQ(library::rom_game_id("snes", "Super Mario World (USA).sfc"), "snes-5f072ae4d0d9");
  EXPECT_NE(library::rom_game_id("snes", "mario.sfc"), library::rom_game_id("snes", "Mario.sfc"));
}

TEST(GameIds, ProgramIdsIgnoreLetterCase) {
  EXPECT_EQ(library::custom_exe_id("C:\\Games\\Tool.exe"), "other-366afbecf28f");
  EXPECT_EQ(library::custom_exe_id("c:\\GAMES\\tool.EXE"), "other-366afbecf28f");
  // letters outside ASCII lower the way the rest of the program's ids were made
  EXPECT_EQ(library::custom_exe_id("C:\\Games\\\xc4\xb0stanbul\\\xc3\x89T\xc3\x89.exe"),
            "other-29334d929b77");
}
