/*
 * Checks folder browsing, first through its helpers for path cleaning, name order and mount
 * filtering, then through listings of real folders. The fixture points HOME and APPDATA into a
 * temporary folder; its tests build a small tree there and mostly compare whole results, so an
 * extra entry fails as surely as a missing one. The remembered folders are state carried between
 * calls: remember() adds to it and places() reads it back.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "lumetra/browse/browse.hpp"
#include "platform/files.hpp"
#include "platform/places.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using lumetra::Json;
using namespace lumetra::testing;
namespace browse = lumetra::browse;

namespace {

// Marks folders in the text, so one comparison checks order and kind together: a folder Games
// becomes "dir Games".
std::vector<std::string> names(const browse::FolderView& view) {
  std::vector<std::string> out;
  for (const auto& e : view.entries) out.push_back((e.folder ? "dir " : "") + e.name);
  return out;
}

class Browse : public ::testing::Test {
 protected:
  // tmp is declared before env, so it exists when the variables are set and outlives env at
  // teardown. The home folder is really created and therefore turns up in listings of tmp; appdata
  // is merely named.
  Browse() {
    env.set("HOME", (tmp.path() / "home").string());
    env.set("APPDATA", (tmp.path() / "appdata").string());
    fs::create_directories(tmp.path() / "home");
  }
  TempDir tmp;
  ScopedEnv env;
};

TEST(BrowsePaths, TypedPathsBecomeAbsoluteFolders) {
  ScopedEnv env;
  env.set("HOME", "/home/me");
  struct Case {
    const char* typed;
    std::optional<std::string> folder;
  };
  // Outer blanks and a trailing slash go, and dots are resolved: in "/a/./b/../c" the ".." cancels
  // b, leaving /a/c. Going up from the root stays there. Relative paths, another user's ~ and
  // empty text give nullopt.
  for (const Case& c :
       {Case{"/", "/"}, Case{"/home/me/Games/ROMs/", "/home/me/Games/ROMs"}, Case{"  /a/./b/../c  ", "/a/c"},
        Case{"~", "/home/me"}, Case{"~/Games", "/home/me/Games"}, Case{"/..", "/"},
        Case{"Games/ROMs", std::nullopt}, Case{"~someone/x", std::nullopt}, Case{"", std::nullopt}}) {
    SCOPED_TRACE(c.typed);
    EXPECT_EQ(browse::_absolute(c.typed), c.folder);
  }
}

TEST(BrowsePaths, NaturalOrderComparesNumbersByValueAndIgnoresCase) {
  struct Case {
    const char* a;
    const char* b;
  };
  // Plain byte order would fail the first two cases: '1' sorts before '2', and 'B' before 'a'. 007
  // counts as 7, so it precedes 8. ROMS and roms differ in case alone, so a tie-break must still
  // rank them one way.
  for (const Case& c : {Case{"Disc 2", "Disc 10"}, Case{"alpha", "Beta"}, Case{"Game 007", "Game 8"},
                        Case{"Mario", "Mario 2"}, Case{"x1y", "x1z"}, Case{"ROMS", "roms"}}) {
    SCOPED_TRACE(std::string(c.a) + " < " + c.b);
    EXPECT_TRUE(browse::_natural_less(c.a, c.b));
    EXPECT_FALSE(browse::_natural_less(c.b, c.a));
  }
}

TEST(BrowsePlaces, OnlyMountsThatHoldTheUsersFilesCount) {
  struct Case {
    const char* folder;
    const char* type;
    bool storage;
  };
  // Neither folder nor type decides alone: vfat counts under /media but not at /boot/efi, and
  // /run/lock is refused while /run/media passes. /devices shows that /dev must match as a whole
  // path component, not as a text prefix.
  for (const Case& c :
       {Case{"/", "overlay", true}, Case{"/home", "ext4", true}, Case{"/media/me/USB STICK", "vfat", true},
        Case{"/run/media/me/Games", "exfat", true}, Case{"/mnt/nas", "cifs", true},
        Case{"/proc", "proc", false}, Case{"/sys/fs/cgroup", "cgroup2", false},
        Case{"/dev/shm", "tmpfs", false}, Case{"/run/user/1000", "tmpfs", false},
        Case{"/run/lock", "ext4", false}, Case{"/boot/efi", "vfat", false},
        Case{"/snap/core/1", "squashfs", false}, Case{"/devices", "ext4", true}}) {
    SCOPED_TRACE(c.folder);
    EXPECT_EQ(lumetra::platform::is_storage_mount(c.folder, c.type), c.storage);
  }
  const auto places = lumetra::platform::storage_places();
  ASSERT_FALSE(places.empty());
  EXPECT_EQ(places.front().path, "/");
}

TEST_F(Browse, ListsOpenableFoldersThenFilesOfTheAskedKindsInNaturalOrder) {
  const fs::path root = tmp.path() / "roms";
  fs::create_directories(root / "Games" / "inner");
  fs::create_directories(root / "Disc 10");
  fs::create_directories(root / "disc 2");
  fs::create_directories(root / ".cache");
  tmp.write("roms/b 10.nes", "1234");
  tmp.write("roms/b 2.nes", "12");
  tmp.write("roms/notes.txt", "text");
  tmp.write("roms/.hidden.nes", "x");
  tmp.write("roms/Odd \xC3\xBC & 'quote' \"x\".NES", "abc");
  tmp.write("roms/bad \xFF\xFE.nes", "x");  // not UTF-8: no JSON text can carry it
  fs::create_directory_symlink(root / "Games", root / "link to games");
  fs::create_symlink(root / "nowhere.nes", root / "dead.nes");

  struct Case {
    const char* name;
    bool files;
    std::vector<std::string> extensions;
    std::vector<std::string> expected;
  };
  const std::vector<std::string> folders = {"dir disc 2", "dir Disc 10", "dir Games", "dir link to games"};
  auto with = [&](std::vector<std::string> files) {
    auto all = folders;
    all.insert(all.end(), files.begin(), files.end());
    return all;
  };
  for (const Case& c : {
           Case{"folders only", false, {}, folders},
           Case{
               "nes files", true, {"nes"}, with({"b 2.nes", "b 10.nes", "Odd \xC3\xBC & 'quote' \"x\".NES"})},
           Case{"any file",
                true,
                {},
                with({"b 2.nes", "b 10.nes", "notes.txt", "Odd \xC3\xBC & 'quote' \"x\".NES"})},
       }) {
    SCOPED_TRACE(c.name);
    // The trailing slash that root / "" adds must not come back in view.path.
    const auto view = browse::list_folder((root / "").string(), c.files, c.extensions);
    ASSERT_TRUE(view.ok) << view.error;
    EXPECT_EQ(view.path, root.string());
    EXPECT_EQ(view.parent, tmp.path().string());
    EXPECT_EQ(names(view), c.expected);
  }
  const auto view = browse::list_folder(root.string(), true, {"txt"});
  ASSERT_EQ(view.entries.back().name, "notes.txt");
  EXPECT_EQ(view.entries.back().size, 4);
  EXPECT_FALSE(view.truncated);
}

TEST_F(Browse, SaysWhyAFolderCannotBeListed) {
  tmp.write("file.txt", "x");
  struct Case {
    std::string path;
    std::string error;
  };
  for (const Case& c :
       {Case{"relative/path", "Type a full path, starting with / or ~"},
        Case{(tmp.path() / "missing").string(), "There is no folder at " + (tmp.path() / "missing").string()},
        Case{(tmp.path() / "file.txt").string(),
             (tmp.path() / "file.txt").string() + " is a file, not a folder"}}) {
    SCOPED_TRACE(c.path);
    const auto view = browse::list_folder(c.path, true, {});
    EXPECT_FALSE(view.ok);
    EXPECT_EQ(view.error, c.error);
  }
  const auto root = browse::list_folder("/", false, {});
  ASSERT_TRUE(root.ok);
  EXPECT_EQ(root.parent, "");
}

TEST_F(Browse, LeavesOutFoldersTheUserMayNotOpen) {
  const fs::path locked = tmp.path() / "locked";
  fs::create_directories(locked / "inside");
  fs::create_directories(tmp.path() / "open");
  fs::permissions(locked, fs::perms::none);
  // Really opening the folder is the test here, as root ignores permission bits.
  if (lumetra::platform::FolderListing(locked.string()).is_open()) {
    fs::permissions(locked, fs::perms::owner_all);
    GTEST_SKIP() << "this user may open any folder (root)";
  }
  const auto view = browse::list_folder(tmp.path().string(), false, {});
  EXPECT_EQ(names(view), (std::vector<std::string>{"dir home", "dir open"}));
  const auto inside = browse::list_folder(locked.string(), false, {});
  EXPECT_FALSE(inside.ok);
  EXPECT_EQ(inside.error, "Lumetra may not open " + locked.string());
  // Gives the permissions back so the tree can be removed. The checks above are EXPECT, not
  // ASSERT, so a failure still reaches this line.
  fs::permissions(locked, fs::perms::owner_all);
}

TEST_F(Browse, RemembersChosenFoldersNewestFirstOnceEachAndOnlyWhileTheyExist) {
  std::vector<std::string> folders;
  for (int i = 0; i < 10; ++i) {
    folders.push_back((tmp.path() / ("f" + std::to_string(i))).string());
    fs::create_directories(folders.back());
  }
  for (const auto& f : folders) browse::remember(f);
  // The slash must be stripped for f3 to be recognised; it then moves to the front instead of
  // appearing twice.
  browse::remember(folders[3] + "/");
  fs::remove(folders[8]);
  const Json places = browse::places();
  EXPECT_EQ(places["home"], (tmp.path() / "home").string());
  // Eight folders are kept: 3, 9, 8, 7, 6, 5, 4, 2. f8 is gone from disk and filtered out, and f1
  // does not return to fill the gap.
  EXPECT_EQ(places["recent"],
            Json({folders[3], folders[9], folders[7], folders[6], folders[5], folders[4], folders[2]}));
  EXPECT_EQ(places["storage"][0]["path"], "/");
}

TEST_F(Browse, ReadsChosenPicturesAndTracksOnly) {
  tmp.write("pic.PNG", "\x89PNG....");
  tmp.write("song.mp3", "ID3");
  tmp.write("secret.txt", "password");
  struct Case {
    std::string file;
    std::optional<std::string> data;
    std::string error;
  };
  const std::string missing = (tmp.path() / "gone.png").string();
  // The extension, whatever its case, picks the MIME type and the bytes follow in Base64: ID3
  // becomes SUQz. secret.txt exists, yet is refused by its kind. Success leaves the error empty.
  for (const Case& c : {Case{"pic.PNG", "data:image/png;base64,iVBORy4uLi4=", ""},
                        Case{"song.mp3", "data:audio/mpeg;base64,SUQz", ""},
                        Case{"secret.txt", std::nullopt, "That is not a picture or a track Lumetra can use"},
                        Case{"gone.png", std::nullopt, "There is no file at " + missing}}) {
    SCOPED_TRACE(c.file);
    std::string error;
    EXPECT_EQ(browse::read_media((tmp.path() / c.file).string(), error), c.data);
    EXPECT_EQ(error, c.error);
  }
}

}  // namespace
