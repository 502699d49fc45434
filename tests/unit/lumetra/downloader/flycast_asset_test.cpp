/*
 * Checks how the JSON of a release is narrowed down to one download. The tests build an assets
 * list with asset() and pass it to pick_flycast_asset with the Windows or the Linux package table,
 * whose name rules decide what fits. The outcome is either a URL with its optional digest or a
 * std::runtime_error.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "lumetra/downloader/flycast.hpp"
#include "support/packages.hpp"

namespace dl = lumetra::downloader;
using lumetra::Json;

namespace {

// The digest key is left out altogether when none is given, so such an entry looks like a release
// that publishes no digest.
Json asset(const std::string& name, const std::string& digest = "") {
  Json a{{"name", name}, {"browser_download_url", "https://example.invalid/" + name}};
  if (!digest.empty()) a["digest"] = digest;
  return a;
}

}  // namespace

// List order decides, not the version: 0.6 stands before 0.7 and wins. The first two entries drop
// out through the table's linux- and macos- prefixes.
TEST(FlycastAsset, WindowsTakesTheFirstZipBuiltForNoOtherSystem) {
  const Json release{{"assets", Json::array({asset("linux-flycast-dojo.zip"),
                                             asset("macos-flycast-dojo.zip"),
                                             asset("flycast-dojo-0.6.zip", "sha256:ab"),
                                             asset("flycast-dojo-0.7.zip")})}};
  const auto picked = dl::pick_flycast_asset(release, lumetra::testing::windows_packages());
  EXPECT_EQ(picked.url, "https://example.invalid/flycast-dojo-0.6.zip");
  EXPECT_EQ(picked.digest, "sha256:ab");
}

// Prefix and extension must both fit: the first entry lacks the prefix and the second is no zip.
TEST(FlycastAsset, LinuxTakesTheLinuxZip) {
  const Json release{{"assets", Json::array({asset("flycast-dojo.zip"), asset("linux-notes.txt"),
                                             asset("linux-flycast-dojo.zip")})}};
  EXPECT_EQ(dl::pick_flycast_asset(release, lumetra::testing::linux_packages()).url,
            "https://example.invalid/linux-flycast-dojo.zip");
}

TEST(FlycastAsset, NoFittingBuildFails) {
  const Json only_others{{"assets", Json::array({asset("linux-x.zip"), asset("macos-x.zip")})}};
  try {
    dl::pick_flycast_asset(only_others, lumetra::testing::windows_packages());
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "couldn't find a Windows Flycast Dojo build");
  }
  // A missing assets key and one of the wrong type must end in the same exception type. The JSON
  // library's own exceptions do not derive from std::runtime_error and would fail these checks.
  EXPECT_THROW(dl::pick_flycast_asset(Json::object(), lumetra::testing::linux_packages()), std::runtime_error);
  EXPECT_THROW(dl::pick_flycast_asset(Json{{"assets", "x"}}, lumetra::testing::windows_packages()),
               std::runtime_error);
}
