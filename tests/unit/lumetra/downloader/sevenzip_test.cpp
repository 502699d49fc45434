// The 7-Zip extractor: found on the search path, run on real archives.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "lumetra/downloader/sevenzip.hpp"
#include "support/archives.hpp"
#include "support/data_dir.hpp"
#include "support/temp_dir.hpp"

namespace dl = lumetra::downloader;
namespace fs = std::filesystem;
using namespace lumetra::testing;

namespace {

// A newly written file has no execute permission, so owner_all is needed for the stub to count as
// a program.
void make_program(const fs::path& path) {
  std::filesystem::create_directories(path.parent_path());
  // The unnamed stream is destroyed at the end of this statement, so the script is written out and
  // closed before its permissions change.
  std::ofstream(path) << "#!/bin/sh\nexit 0\n";
  fs::permissions(path, fs::perms::owner_all);
}

}  // namespace

// The order of names outranks the order of folders: "one" is first on the path but holds just 7za,
// so 7z in "two" wins. Once 7zz appears in "one", the next call returns it, so an earlier answer
// must not be remembered.
TEST(SevenZip, TakesTheFirstNameInOrderOnThePath) {
  TempDataDir data;
  TempDir bin;
  make_program(bin.path() / "one" / "7za");
  make_program(bin.path() / "two" / "7z");
  ScopedEnv path("PATH", (bin.path() / "one").string() + ":" + (bin.path() / "two").string());
  EXPECT_EQ(dl::_sevenzip_exe(), bin.path() / "two" / "7z") << "7z comes before 7za";
  make_program(bin.path() / "one" / "7zz");
  EXPECT_EQ(dl::_sevenzip_exe(), bin.path() / "one" / "7zz");
}

// With an empty folder as the whole search path, the lookup must end in an error naming the
// package to install. The last check makes sure that no Windows extractor was put into the
// emulators folder instead.
TEST(SevenZip, NoneInstalledNamesThePackageAndFetchesNothing) {
  TempDataDir data;
  TempDir empty;
  ScopedEnv path("PATH", empty.path().string());
  try {
    dl::_sevenzip_exe();
    FAIL() << "found a 7-Zip that is not there";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("7zip package"), std::string::npos) << e.what();
  }
  EXPECT_FALSE(fs::exists(data.data() / "emulators" / "7zr.exe"));
}

// No search path is set here, so the extractor has to be present on the machine that runs the
// tests.
TEST(SevenZip, UnpacksARealArchiveKeepingFolders) {
  TempDataDir data;
  TempDir work;
  const auto archive = work.write(
      "RetroArch.7z", make_7z({{"RetroArch-Linux-x86_64/RetroArch-Linux-x86_64.AppImage", "app"},
                               {"RetroArch-Linux-x86_64/info/readme.txt", "hello"}}));
  // The target folder does not exist yet and has to be created. The archive's own top folder is
  // kept below it, which is why the expected paths contain both names.
  dl::_extract_7z(archive, work.path() / "out" / "RetroArch");
  EXPECT_EQ(read_file(work.path() / "out/RetroArch/RetroArch-Linux-x86_64/RetroArch-Linux-x86_64.AppImage"),
            "app");
  EXPECT_EQ(read_file(work.path() / "out/RetroArch/RetroArch-Linux-x86_64/info/readme.txt"), "hello");
}

TEST(SevenZip, AFailedExtractionReportsTheExitCodeAndTheEndOfTheOutput) {
  TempDataDir data;
  TempDir work;
  std::string archive = make_7z({{"a/file.bin", std::string(100000, 'z')}});
  // A 7z archive keeps its header at the end of the file, so cutting off the second half leaves
  // the extractor without a listing of the contents.
  archive.resize(archive.size() / 2);  // truncated on the way
  const auto file = work.write("RetroArch.7z", archive);
  try {
    dl::_extract_7z(file, work.path() / "out");
    FAIL() << "a truncated archive unpacked";
  } catch (const std::runtime_error& e) {
    const std::string text = e.what();
    const std::string head = "7-Zip extraction failed (code ";
    // rfind with position 0 can match nowhere but at the start, so this is a prefix test. It is an
    // ASSERT because the offsets below are counted from the end of that prefix.
    ASSERT_EQ(text.rfind(head, 0), 0u) << text;
    const auto colon = text.find("): ");
    ASSERT_NE(colon, std::string::npos) << text;
    // The exit code lies between the prefix and "): ". With code 2, the 30-character prefix puts
    // the digit at 30 and the colon offset at 31, so substr(30, 1) gives "2".
    EXPECT_NE(text.substr(head.size(), colon - head.size()), "0");
    // The 3 stands for the length of "): ". What follows is the kept end of the output, at most
    // 400 characters and not empty.
    EXPECT_LE(text.size() - colon - 3, 400u);
    EXPECT_GT(text.size() - colon - 3, 0u) << "the extractor's own words are kept";
  }
}
