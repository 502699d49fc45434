// Finding executables, the executable test, the Dolphin build marker and digests.
#include <gtest/gtest.h>

#include <filesystem>

#include "lumetra/downloader/dolphin.hpp"
#include "lumetra/downloader/fetch.hpp"
#include "lumetra/downloader/program_files.hpp"
#include "support/temp_dir.hpp"
#include "support/packages.hpp"

namespace dl = lumetra::downloader;
namespace fs = std::filesystem;
using lumetra::testing::TempDir;

// Both files match the name. The nested one is written first, so neither creation order nor a
// depth-first walk may decide.
TEST(FindExe, RootEntriesComeBeforeSubfolders) {
  TempDir dir;
  dir.write("a/deep/tool", "x");
  const auto top = dir.write("tool", "x");
  EXPECT_EQ(dl::_find_exe(dir.path(), "tool"), top);
}

// flycast.txt shares the prefix but not the suffix, so both sides of the wildcard have to match. A
// name without a wildcard is compared as a whole.
TEST(FindExe, SearchesEveryLevelAndMatchesOneWildcard) {
  TempDir dir;
  const auto deep = dir.write("x/y/z/flycast-dojo-x86_64.AppImage", "x");
  dir.write("x/flycast.txt", "x");
  EXPECT_EQ(dl::_find_exe(dir.path(), "flycast*.AppImage"), deep);
  EXPECT_EQ(dl::_find_exe(dir.path(), "flycast-dojo-x86_64.AppImage"), deep);
  EXPECT_FALSE(dl::_find_exe(dir.path(), "retroarch"));
  // A folder that does not exist gives the same empty result as a search without a match, so
  // callers need no check of their own first.
  EXPECT_FALSE(dl::_find_exe(dir.path() / "missing", "retroarch"));
}

// The top folder matches the name itself. It must be passed over as a result but still be
// searched, since the program lies below it.
TEST(FindExe, FoldersOfTheNameDoNotCount) {
  TempDir dir;
  dir.write("retroarch/readme", "x");
  const auto file = dir.write("retroarch/bin/retroarch", "x");
  EXPECT_EQ(dl::_find_exe(dir.path(), "retroarch"), file);
}

// Size and signature vary separately: 500000 bytes is the smallest accepted size, and the
// signature has to be the one of the given package table, so a large enough PE file still fails
// for Linux.
TEST(ProgramFile, SizeAndSignatureDecide) {
  TempDir dir;
  struct Case {
    const char* what;
    std::string head;
    std::size_t size;
    const dl::Packages& names;
    bool valid;
  } cases[] = {
      {"PE at the limit", "MZ", 500000, lumetra::testing::windows_packages(), true},
      {"PE one byte short", "MZ", 499999, lumetra::testing::windows_packages(), false},
      {"not MZ", "ZM", 600000, lumetra::testing::windows_packages(), false},
      {"ELF at the limit", "\x7f" "ELF", 500000, lumetra::testing::linux_packages(), true},
      {"ELF one byte short", "\x7f" "ELF", 499999, lumetra::testing::linux_packages(), false},
      {"PE on Linux", "MZ", 600000, lumetra::testing::linux_packages(), false},
      {"ELF on Windows", "\x7f" "ELF", 600000, lumetra::testing::windows_packages(), false},
  };
  for (const auto& c : cases) {
    std::string bytes = c.head;
    // The padding counts from the start of the signature, so c.size is the length of the whole
    // file: "MZ" with 499999 gives two signature bytes and 499997 fillers.
    bytes.resize(c.size, 'x');
    const auto file = dir.write("exe", bytes);
    EXPECT_EQ(dl::valid_program_file(file, c.names), c.valid) << c.what;
  }
  // An empty path, a missing file and a folder are answered with false and do not throw, so a path
  // from the configuration can be passed in unchecked.
  EXPECT_FALSE(dl::valid_program_file("", lumetra::testing::windows_packages()));
  EXPECT_FALSE(dl::valid_program_file(dir.path() / "missing", lumetra::testing::windows_packages()));
  EXPECT_FALSE(dl::valid_program_file(dir.path(), lumetra::testing::linux_packages())) << "a folder";
}

// The build is compared as a number: 12 passes, although as text "12" sorts before "2". A build
// line that holds no number does not end the search, so build=3 on the line after build=x still
// counts.
TEST(DolphinMarker, OnlyBuildTwoOrLaterIsCurrent) {
  TempDir dir;
  const auto exe = dir.write("Dolphin/dolphin-emu", "x");
  EXPECT_FALSE(dl::_is_lumetra_dolphin(exe)) << "no marker";
  EXPECT_FALSE(dl::_is_lumetra_dolphin(""));
  struct Case {
    std::string marker;
    bool current;
  } cases[] = {
      {"build=2\r\nLumetra custom Dolphin\r\n", true},
      {"build=12\r\n", true},
      {"build=1\r\n", false},
      {"Lumetra custom Dolphin without a build line\r\n", false},
      {"", false},
      {"build=x\r\nbuild=3\r\n", true},
  };
  for (const auto& c : cases) {
    // The marker is looked up in the executable's own folder. Rewriting it there on each turn
    // changes the answer for the same exe path.
    dir.write("Dolphin/lumetra_netplay.txt", c.marker);
    EXPECT_EQ(dl::_is_lumetra_dolphin(exe), c.current) << c.marker;
  }
}

// The digest comes back as lower-case hex. A file that cannot be read gives an empty string, which
// a caller has to tell apart from a real digest.
TEST(Digest, Sha256OfAFile) {
  TempDir dir;
  EXPECT_EQ(dl::sha256_file(dir.write("abc", "abc")),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(dl::sha256_file(dir.path() / "missing"), "");
}

// The order matters: a mismatch deletes the file, so the calls that must pass come first. The
// first one uses upper-case hex, which shows that the comparison ignores case.
TEST(Digest, AMismatchDeletesTheFileAndNamesIt) {
  TempDir dir;
  const auto file = dir.write("FlycastDojo.zip", "abc");
  EXPECT_NO_THROW(dl::verify_digest(
      file, "sha256:BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD"));
  EXPECT_NO_THROW(dl::verify_digest(file, "md5:0000")) << "an algorithm that cannot be checked";
  // The message is examined as well as the type, hence the try block. It has to name the file,
  // because by then the file itself is gone.
  try {
    dl::verify_digest(file, "sha256:0000000000000000000000000000000000000000000000000000000000000000");
    FAIL() << "a wrong digest passed";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("FlycastDojo.zip"), std::string::npos) << e.what();
  }
  EXPECT_FALSE(fs::exists(file));
}

// Dolphin-x64 begins with the same letters as Dolphin, so a plain text prefix test would wrongly
// accept it. Dolphin/../x must be resolved to x before comparing. A folder counts as inside
// itself, and none of these paths has to exist.
TEST(InsideFolder, ComparesWholePathComponents) {
  TempDir dir;
  EXPECT_TRUE(dl::is_inside(dir.path() / "Dolphin" / "bin" / "x", dir.path() / "Dolphin"));
  EXPECT_TRUE(dl::is_inside(dir.path() / "Dolphin", dir.path() / "Dolphin"));
  EXPECT_FALSE(dl::is_inside(dir.path() / "Dolphin-x64" / "x", dir.path() / "Dolphin"));
  EXPECT_FALSE(dl::is_inside(dir.path() / "Dolphin" / ".." / "x", dir.path() / "Dolphin"));
}
