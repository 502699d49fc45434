// Dropping a Dolphin that is not the current netplay build at start-up.
#include <gtest/gtest.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "lumetra/config/config.hpp"
#include "lumetra/downloader/dolphin.hpp"
#include "support/archives.hpp"
#include "support/data_dir.hpp"

namespace dl = lumetra::downloader;
namespace fs = std::filesystem;
using lumetra::Json;
using namespace lumetra::testing;

namespace {

// The update carries a RetroArch entry next to the Dolphin one, so a test can tell whether a purge
// removes just the dolphin key or the whole emulator_paths object.
void store_dolphin(const fs::path& exe) {
  lumetra::config::update(
      Json{{"emulator_paths", Json{{"dolphin", exe.string()}, {"retroarch", "/opt/ra"}}}});
}

Json paths() { return lumetra::config::load()["emulator_paths"]; }

}  // namespace

// The executable lies one level down, in Dolphin-x64, yet the whole emulators/Dolphin folder has
// to go. The build=1 marker beside the executable is what makes it stale.
TEST(PurgeStaleDolphin, AnOldBuildInstalledHereIsDeletedAndUnlinked) {
  TempDataDir data;
  const auto exe = data.dir.write("Lumetra/emulators/Dolphin/Dolphin-x64/dolphin-emu", fake_program());
  data.dir.write("Lumetra/emulators/Dolphin/Dolphin-x64/lumetra_netplay.txt", "build=1\r\n");
  store_dolphin(exe);
  EXPECT_TRUE(dl::purge_stale_dolphin());
  EXPECT_FALSE(fs::exists(data.data() / "emulators" / "Dolphin"));
  EXPECT_FALSE(paths().contains("dolphin"));
  EXPECT_EQ(paths()["retroarch"], "/opt/ra") << "other entries stay";
}

// This Dolphin has no marker and lies outside the Lumetra folder. The result is still true,
// because it reports the dropped configuration entry and not a deletion.
TEST(PurgeStaleDolphin, TheUsersOwnDolphinStaysOnDiskButIsUnlinked) {
  TempDataDir data;
  const auto exe = data.dir.write("Programs/Dolphin/dolphin-emu", fake_program());
  store_dolphin(exe);
  EXPECT_TRUE(dl::purge_stale_dolphin());
  EXPECT_TRUE(fs::exists(exe));
  EXPECT_FALSE(paths().contains("dolphin"));
}

TEST(PurgeStaleDolphin, LeavesCurrentInvalidAndMissingDolphinsAlone) {
  TempDataDir data;
  EXPECT_FALSE(dl::purge_stale_dolphin()) << "none configured";

  const auto current = data.dir.write("Lumetra/emulators/Dolphin/dolphin-emu", fake_program());
  data.dir.write("Lumetra/emulators/Dolphin/lumetra_netplay.txt", "build=2\r\n");
  store_dolphin(current);
  EXPECT_FALSE(dl::purge_stale_dolphin());
  EXPECT_TRUE(fs::exists(current));

  // The stub has no marker either, so nothing but the validity test keeps its entry. Without that
  // test it would be unlinked like the user's own Dolphin above.
  const auto stub = data.dir.write("Other/dolphin-emu", fake_program(1000));
  store_dolphin(stub);
  EXPECT_FALSE(dl::purge_stale_dolphin()) << "an invalid file is not a Dolphin to drop";
  EXPECT_EQ(paths()["dolphin"], stub.string());
}
