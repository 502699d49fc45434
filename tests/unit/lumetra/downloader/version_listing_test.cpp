/*
 * Checks that the highest plain three-number folder is picked from an HTML index, and that an
 * empty string comes back when nothing fits.
 */
#include <gtest/gtest.h>

#include "lumetra/downloader/retroarch.hpp"

namespace dl = lumetra::downloader;

TEST(VersionListing, TheGreatestFolderVersionByNumbers) {
  const std::string listing = R"(<html><body>
    <a href="../">../</a>
    <a href="1.9.0/">1.9.0/</a>
    <a href="1.10.0/">1.10.0/</a>
    <a href="1.2.30/">1.2.30/</a>
    <a href="nightly/">nightly/</a>
    <a href="2.0.0">a file, not a folder</a>
    <a href="1.11.0.1/">four numbers</a>
    <a href="RetroArch-1.99.0/">not a plain version</a>
  </body></html>)";
  EXPECT_EQ(dl::newest_listed_version(listing), "1.10.0");
}

TEST(VersionListing, NothingListedGivesEmpty) {
  EXPECT_EQ(dl::newest_listed_version(""), "");
  EXPECT_EQ(dl::newest_listed_version("<a href=\"latest/\">"), "");
  EXPECT_EQ(dl::newest_listed_version("<a href=\"1.2/\">"), "");
}
