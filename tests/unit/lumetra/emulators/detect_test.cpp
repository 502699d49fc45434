/*
 * Checks how detect() fills emulator_paths: it looks in the install folders, then on the search
 * path, and merges what it finds into the stored entries. The tests place fake programs in an
 * EmulatorEnv, store some paths where needed and compare the returned JSON with the places used.
 * The force argument decides whether an entry whose file still exists is searched again.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "lumetra/config/config.hpp"
#include "lumetra/emulators/emulators.hpp"
#include "support/emulator_env.hpp"

namespace lumetra::emulators {
namespace {

using testing::EmulatorEnv;

// RetroArch exists in both places, and the install folder must win. Dolphin and PCSX2 exist on the
// search path alone.
TEST(Detect, FindsProgramsInInstallFoldersBeforeThePath) {
  EmulatorEnv env;
  const auto installed = env.fake_emulator(env.root() / "home" / "RetroArch" / "retroarch");
  env.fake_emulator(env.bin() / "retroarch");
  const auto dolphin = env.fake_emulator(env.bin() / "dolphin-emu");
  const auto pcsx2 = env.fake_emulator(env.bin() / "pcsx2");  // the second name of its row

  const Json found = detect();
  EXPECT_EQ(found["retroarch"], installed.string());
  EXPECT_EQ(found["dolphin"], dolphin.string());
  EXPECT_EQ(found["pcsx2"], pcsx2.string());
  // A program that is not found has no key at all. The returned object must also equal what was
  // saved.
  EXPECT_FALSE(found.contains("duckstation"));
  EXPECT_EQ(config::load()["emulator_paths"], found);
}

// The three stored entries cover a file that exists, a key that is kept as it stands, and a path
// whose file is gone.
TEST(Detect, KeepsUnknownKeysAndStalePathsAndOnlyForceSearchesAgain) {
  EmulatorEnv env;
  const auto kept = env.fake_emulator(env.root() / "mine" / "retroarch");
  env.configure(Json{{"emulator_paths",
                      {{"retroarch", kept.string()},
                       {"flycast_dojo", "/x/flycast"},
                       {"ppsspp", (env.root() / "gone" / "PPSSPPSDL").string()}}}});
  const auto on_path = env.fake_emulator(env.bin() / "retroarch");

  Json found = detect(false);
  EXPECT_EQ(found["retroarch"], kept.string());  // still there: not searched
  EXPECT_EQ(found["flycast_dojo"], "/x/flycast");
  EXPECT_EQ(found["ppsspp"], (env.root() / "gone" / "PPSSPPSDL").string());

  // Forcing replaces even a working RetroArch path with the one found by searching. PPSSPP is
  // found nowhere, so its old path stays and is not erased.
  found = detect(true);
  EXPECT_EQ(found["retroarch"], on_path.string());
  EXPECT_EQ(found["ppsspp"], (env.root() / "gone" / "PPSSPPSDL").string());  // nothing found
  EXPECT_EQ(config::load()["emulator_paths"]["flycast_dojo"], "/x/flycast");
}

// The stored file was never created, so the search runs without force. A stale path survives just
// when the search finds no replacement.
TEST(Detect, AStoredPathThatVanishedIsSearchedAgain) {
  EmulatorEnv env;
  env.configure(Json{{"emulator_paths", {{"dolphin", (env.root() / "old" / "dolphin-emu").string()}}}});
  const auto now = env.fake_emulator(env.bin() / "dolphin-emu");
  EXPECT_EQ(detect(false)["dolphin"], now.string());
}

}  // namespace
}  // namespace lumetra::emulators
