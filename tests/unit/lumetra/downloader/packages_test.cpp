/*
 * Pins the download tables of both systems to literal values and checks the function that fills in
 * their placeholders. The templates hold {ver} or {core}, which fill() replaces to give the path
 * to fetch. The other downloader tests take their package tables from the same two helpers, so a
 * changed name or prefix can show up there too.
 */
#include <gtest/gtest.h>

#include "lumetra/downloader/packages.hpp"
#include "support/packages.hpp"

namespace dl = lumetra::downloader;

TEST(Packages, WindowsTableHoldsTheBuildbotPathsAndNames) {
  const auto& w = lumetra::testing::windows_packages();
  EXPECT_EQ(w.ra_archive, "/stable/{ver}/windows/x86_64/RetroArch.7z");
  EXPECT_EQ(w.core_archive, "/nightly/windows/x86_64/latest/{core}_libretro.dll.zip");
  EXPECT_EQ(w.ra_exe, "retroarch.exe");
  EXPECT_EQ(w.sevenzip_fixed, (std::vector<std::string>{"C:\\Program Files\\7-Zip\\7z.exe",
                                                        "C:\\Program Files (x86)\\7-Zip\\7z.exe"}));
  // The order of these names is part of the contract, since the lookup prefers an earlier name.
  EXPECT_EQ(w.sevenzip_on_path, (std::vector<std::string>{"7z.exe", "7za.exe", "7zr.exe"}));
  EXPECT_EQ(w.sevenzip_fetch, "7zr.exe");
  EXPECT_EQ(w.dolphin_exe, "Dolphin.exe");
  EXPECT_EQ(w.flycast_exe, "flycast.exe");
  EXPECT_EQ(w.flycast_asset_skip, (std::vector<std::string>{"linux-", "macos-"}));
  EXPECT_EQ(w.exe_format, dl::ExeFormat::PE);
  EXPECT_TRUE(w.names_ignore_case);
}

// The templates are checked after filling, which also proves that the placeholders are spelled ver
// and core: with another spelling the braces would stay in the path.
TEST(Packages, LinuxTableUsesTheLinuxBuildsAndTheDistributionsSevenZip) {
  const auto& l = lumetra::testing::linux_packages();
  EXPECT_EQ(dl::fill(l.ra_archive, "ver", "1.21.0"), "/stable/1.21.0/linux/x86_64/RetroArch.7z");
  EXPECT_EQ(dl::fill(l.core_archive, "core", "snes9x"),
            "/nightly/linux/x86_64/latest/snes9x_libretro.so.zip");
  EXPECT_EQ(l.ra_exe, "RetroArch-Linux-x86_64.AppImage");
  // 7zz stands first and 7z comes before 7za. The search-path test for the extractor relies on
  // this order.
  EXPECT_EQ(l.sevenzip_on_path, (std::vector<std::string>{"7zz", "7z", "7za", "7zr"}));
  EXPECT_TRUE(l.sevenzip_fetch.empty()) << "no Windows program is ever fetched on Linux";
  EXPECT_EQ(l.sevenzip_package, "7zip");
  EXPECT_EQ(l.exe_format, dl::ExeFormat::ELF);
  EXPECT_FALSE(l.names_ignore_case);
}

// A placeholder may occur more than once, and text without one comes back unchanged.
TEST(Packages, FillReplacesEveryPlaceholder) {
  EXPECT_EQ(dl::fill("/{core}/{core}.zip", "core", "mgba"), "/mgba/mgba.zip");
  EXPECT_EQ(dl::fill("/plain", "core", "mgba"), "/plain");
}
