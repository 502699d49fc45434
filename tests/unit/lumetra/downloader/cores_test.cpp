// Which cores the library needs.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "lumetra/config/config.hpp"
#include "lumetra/downloader/cores.hpp"
#include "support/data_dir.hpp"
#include "util/json_text.hpp"

namespace dl = lumetra::downloader;
using lumetra::Json;
using namespace lumetra::testing;

namespace {

// The games list stays empty, since the cores are worked out from the systems alone.
void write_library(const TempDataDir& data, const Json& systems) {
  data.dir.write("Lumetra/library.json",
                 lumetra::util::dumps_file(Json{{"systems", systems}, {"games", Json::array()}}));
}

}  // namespace

TEST(NeededCores, OnePerSystemSortedWithoutDuplicates) {
  TempDataDir data;
  // Seven systems give four cores: genesis and sms share genesis_plus_gx, while steam and unknown
  // have none.
  write_library(data, Json::array({"snes", "genesis", "sms", "gamecube", "steam", "unknown", "nes"}));
  EXPECT_EQ(dl::needed_cores(),
            (std::vector<std::string>{"dolphin", "genesis_plus_gx", "mesen", "snes9x"}));
}

TEST(NeededCores, AnOverrideCoreReplacesTheDefault) {
  TempDataDir data;
  write_library(data, Json::array({"snes", "nes"}));
  // The nes override sets an emulator but no core, so the default mesen stays. Only snes changes,
  // to bsnes.
  lumetra::config::update(Json{{"system_overrides", Json{{"snes", Json{{"core", "bsnes"}}},
                                                         {"nes", Json{{"emulator", "x"}}}}}});
  EXPECT_EQ(dl::needed_cores(), (std::vector<std::string>{"bsnes", "mesen"}));
}

TEST(NeededCores, NoLibraryNeedsNothing) {
  TempDataDir data;
  // A missing library file is not an error and gives an empty list.
  EXPECT_TRUE(dl::needed_cores().empty());
}

TEST(CoreForGame, OverrideThenDefaultThenNone) {
  TempDataDir data;
  lumetra::config::update(Json{{"system_overrides", Json{{"gb", Json{{"core", "sameboy"}}}}}});
  EXPECT_EQ(dl::core_for_game(Json{{"system", "gb"}}), "sameboy");
  EXPECT_EQ(dl::core_for_game(Json{{"system", "snes"}}), "snes9x");
  EXPECT_EQ(dl::core_for_game(Json{{"system", "steam"}}), std::nullopt);
  // A game without a system gets no core, just like one whose system has none.
  EXPECT_EQ(dl::core_for_game(Json{{"title", "no system"}}), std::nullopt);
}

TEST(CoreStem, OnlyPlainNamesAreCoreNames) {
  for (const char* good : {"snes9x", "mupen64plus_next", "mednafen_psx_hw", "fbneo"})
    EXPECT_TRUE(dl::valid_core_stem(good)) << good;
  // Separators, dots, colons and spaces are refused, so a name can carry neither a path nor a file
  // extension.
  for (const char* bad : {"", "../x", "a/b", "a\\b", "x.dll", "core name", "c:x"})
    EXPECT_FALSE(dl::valid_core_stem(bad)) << bad;
}
