// Stage two's copy into the install folder, the end of stale installs, and the shutdown's
// choice of web-engine helpers.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <thread>

#include "lumetra/update/helpers.hpp"
#include "lumetra/update/install.hpp"
#include "lumetra/update/splash_page.hpp"
#include "lumetra/update/stage2.hpp"
#include "platform/process.hpp"
#include "support/temp_dir.hpp"

namespace lumetra::update {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::TempDir;

// Every file below root with its content, paths relative to root.
std::map<std::string, std::string> snapshot(const fs::path& root) {
  // A sorted map, so two snapshots compare equal whatever order the directory is listed in. Empty
  // folders do not show up.
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file()) out[fs::relative(e.path(), root).string()] = testing::read_file(e.path());
  return out;
}

// The wait between attempts does nothing here, so retries cost no time. The copy function is the
// part a test replaces.
CopyOps quick_ops(std::function<bool(const fs::path&, const fs::path&)> copy, int attempts = 3) {
  return CopyOps{std::move(copy), [](std::chrono::milliseconds) {}, attempts};
}

bool real_copy(const fs::path& from, const fs::path& to) {
  return system_copy_ops().copy_file(from, to);
}

class Stage2Copy : public ::testing::Test {
 protected:
  TempDir dir;
  fs::path source = dir.path() / "lumetra_upd_x" / "new" / "lumetra";
  fs::path install = dir.path() / "install";
  // The old install has gone.js, which the new copy lacks, and the new copy has img/new.png, which
  // the install lacks; together they show replacing, keeping and adding. The new copy has four
  // files.
  void SetUp() override {
    dir.write("install/lumetra-desktop", "old program");
    dir.write("install/web/index.html", "old page");
    dir.write("install/web/gone.js", "only in the old build");
    dir.write("install/lumetra-package.json", R"({"version": "1.3.3"})");
    dir.write("lumetra_upd_x/new/lumetra/lumetra-desktop", "new program");
    dir.write("lumetra_upd_x/new/lumetra/web/index.html", "new page");
    dir.write("lumetra_upd_x/new/lumetra/web/img/new.png", "new image");
    dir.write("lumetra_upd_x/new/lumetra/lumetra-package.json", R"({"version": "1.3.4"})");
  }
};

TEST_F(Stage2Copy, TheNewFilesReplaceTheOldAndOthersStay) {
  const auto result = _do_copy(source, install, "lumetra-desktop", quick_ops(real_copy));
  ASSERT_TRUE(result.ok) << result.error;
  const std::map<std::string, std::string> expected{
      {"lumetra-desktop", "new program"},
      {"web/index.html", "new page"},
      {"web/gone.js", "only in the old build"},
      {"web/img/new.png", "new image"},
      {"lumetra-package.json", R"({"version": "1.3.4"})"}};
  // The whole tree is compared, so a staging folder or marker file left behind would fail here.
  EXPECT_EQ(snapshot(install), expected);
  EXPECT_FALSE(finish_interrupted(install));  // nothing left over
  // Finds the lumetra_upd_ folder above a path, and gives an empty path when there is none.
  EXPECT_EQ(temp_folder_of(source), dir.path() / "lumetra_upd_x");
  EXPECT_TRUE(temp_folder_of(install).empty());
}

TEST_F(Stage2Copy, AFailingCopyLeavesTheInstallAsItWas) {
  const auto before = snapshot(install);
  int calls = 0;
  // a full disk: the third file of every attempt cannot be written
  const auto result = _do_copy(source, install, "lumetra-desktop", quick_ops([&](const fs::path& from, const fs::path& to) {
    // Calls 3, 6 and 9 fail. An attempt stops at its first failure and the next starts over with
    // the first file, so three attempts make 3 x 3 = 9 calls.
    return ++calls % 3 != 0 && real_copy(from, to);
  }));
  EXPECT_FALSE(result.ok);
  EXPECT_NE(result.error.find("cannot copy"), std::string::npos) << result.error;
  EXPECT_EQ(calls, 9);  // three attempts
  EXPECT_EQ(snapshot(install), before);
}

TEST_F(Stage2Copy, ALaterAttemptSucceedsAfterAPassingFailure) {
  int calls = 0;
  const auto result = _do_copy(source, install, "lumetra-desktop", quick_ops([&](const fs::path& from, const fs::path& to) {
    // Just call 2 fails: the first attempt ends there, and the second starts with call 3 and gets
    // through.
    return ++calls != 2 && real_copy(from, to);
  }));
  ASSERT_TRUE(result.ok) << result.error;
  EXPECT_EQ(testing::read_file(install / "lumetra-desktop"), "new program");
}

TEST_F(Stage2Copy, OnlyAnInstallOfTheProgramIsReplaced) {
  const auto before = snapshot(install);
  // a path that is no folder at all
  EXPECT_FALSE(_do_copy(source, install / "lumetra-desktop", "lumetra-desktop").ok);
  EXPECT_EQ(snapshot(install), before);
  // a folder that is no install of the program
  dir.write("documents/letter.txt", "dear");
  // The target has no lumetra-desktop, so it is refused before any of its files change. This keeps
  // a wrong path from being filled with program files.
  const auto refused = _do_copy(source, dir.path() / "documents", "lumetra-desktop", quick_ops(real_copy));
  EXPECT_FALSE(refused.ok);
  EXPECT_NE(refused.error.find("holds no installed"), std::string::npos) << refused.error;
  EXPECT_EQ(snapshot(dir.path() / "documents"), (std::map<std::string, std::string>{{"letter.txt", "dear"}}));
}

TEST_F(Stage2Copy, AnInstallFolderThatCannotBeWrittenIsNotTouched) {
  const auto before = snapshot(install);
  fs::permissions(install, fs::perms::owner_read | fs::perms::owner_exec);
  // Root may write whatever the mode says, so the test has nothing to prove then.
  const bool root_writes_anyway = ::access(install.c_str(), W_OK) == 0;
  int calls = 0;
  const auto result = _do_copy(source, install, "lumetra-desktop", quick_ops([&](const fs::path& f, const fs::path& t) {
    ++calls;
    return real_copy(f, t);
  }));
  // Restored before the skip or any check can end the test, so the temporary folder can be
  // removed.
  fs::permissions(install, fs::perms::owner_all);
  if (root_writes_anyway) GTEST_SKIP() << "running as root: folder permissions do not apply";
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(snapshot(install), before);
}

TEST_F(Stage2Copy, AnInterruptedMoveIsFinishedByTheNextStart) {
  // staged and marked, then cut short after the first file was moved
  dir.write("install/.lumetra-staged/web/index.html", "new page");
  dir.write("install/.lumetra-staged/lumetra-package.json", R"({"version": "1.3.4"})");
  dir.write("install/lumetra-desktop", "new program");
  // The marker says that staging was complete and moving had begun, so what is still staged is
  // good to move. lumetra-desktop is already in place and missing from the staging folder, which
  // must not count as an error.
  dir.write("install/.lumetra-update-pending", source.string());
  ::testing::internal::CaptureStderr();
  // True means that leftovers were found and dealt with; a finished install gives false.
  EXPECT_TRUE(finish_interrupted(install));
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("interrupted update"), std::string::npos);
  const std::map<std::string, std::string> expected{
      {"lumetra-desktop", "new program"},
      {"web/index.html", "new page"},
      {"web/gone.js", "only in the old build"},
      {"lumetra-package.json", R"({"version": "1.3.4"})"}};
  EXPECT_EQ(snapshot(install), expected);
}

TEST_F(Stage2Copy, AStagingCutShortBeforeTheMoveIsDropped) {
  const auto before = snapshot(install);
  // No marker beside it, so the staged file may be half written and must be thrown away, not
  // moved.
  dir.write("install/.lumetra-staged/lumetra-desktop", "half of the new program");
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(finish_interrupted(install));
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(snapshot(install), before);
  // and a new stage two after an interruption still puts everything in place
  dir.write("install/.lumetra-staged/lumetra-desktop", "half");
  // Now the marker is there too. The new stage two must stage everything again, or the old "half"
  // would end up as the program.
  dir.write("install/.lumetra-update-pending", "x");
  ASSERT_TRUE(_do_copy(source, install, "lumetra-desktop", quick_ops(real_copy)).ok);
  EXPECT_EQ(testing::read_file(install / "lumetra-desktop"), "new program");
  EXPECT_FALSE(fs::exists(install / ".lumetra-staged"));
}

TEST(StaleInstall, OnlyTheProgramRunningFromTheInstallFolderIsEnded) {
  TempDir dir;
  fs::create_directories(dir.path() / "install");
  fs::create_directories(dir.path() / "elsewhere");
  // The same file name in both folders, so the path is what tells the two processes apart.
  for (const char* where : {"install", "elsewhere"})
    fs::copy_file("/bin/sleep", dir.path() / where / "lumetra-sleeper");
  const auto old = platform::spawn({(dir.path() / "install" / "lumetra-sleeper").string(), "30"});
  const auto other = platform::spawn({(dir.path() / "elsewhere" / "lumetra-sleeper").string(), "30"});
  ASSERT_TRUE(old.process && other.process);
  std::this_thread::sleep_for(200ms);  // both have run their executable
  _kill_stale_install(dir.path() / "install", "lumetra-sleeper");
  // The sleeper would run for 30 seconds, so an end within 5 comes from the kill.
  EXPECT_TRUE(old.process->wait_for(5s));
  EXPECT_TRUE(other.process->running());
  other.process->kill();
  other.process->wait();
}

TEST(WebviewHelpers, OnlyTheEngineHelpersBelowThisProcessAreChosen) {
  // The first two numbers are the process id and its parent's. From 10 the search goes down all
  // levels: 12 is reached through 11 and 14 through the emulator 13. Names are compared without
  // case and with or without .exe; 13 and 15 are ours but no engine helpers.
  const std::vector<platform::ProcessEntry> snapshot{
      {1, 0, "systemd", "/sbin/init"},
      {10, 1, "lumetra-desktop", "/opt/l/lumetra-desktop"},
      {11, 10, "QtWebEngineProcess", "/usr/lib/qt6/libexec/QtWebEngineProcess"},
      {12, 11, "QtWebEngineProcess", "/usr/lib/qt6/libexec/QtWebEngineProcess"},
      {13, 10, "retroarch", "/usr/bin/retroarch"},
      {14, 13, "qtwebengineprocess.exe", ""},  // under an emulator: still our tree
      {15, 10, "dolphin-emu", "/usr/bin/dolphin-emu"},
      {20, 1, "QtWebEngineProcess", "/usr/lib/qt6/libexec/QtWebEngineProcess"},  // another program's
      {21, 20, "msedgewebview2.exe", ""},
  };
  std::vector<int> chosen;
  for (const auto& p : webview_helpers(snapshot, 10)) chosen.push_back(p.pid);
  std::sort(chosen.begin(), chosen.end());
  EXPECT_EQ(chosen, (std::vector<int>{11, 12, 14}));
  EXPECT_TRUE(webview_helpers(snapshot, 99).empty());
}

TEST(InstallKind, TheMarkerSaysWhatKindOfInstallThisIs) {
  TempDir dir;
  EXPECT_EQ(detect_install(dir.path() / "build").kind, InstallKind::development);
  dir.write("opt/lumetra-package.json", marker_text(InstallKind::archive, "1.3.4"));
  const auto archive = detect_install(dir.path() / "opt");
  EXPECT_EQ(archive.kind, InstallKind::archive);
  EXPECT_EQ(archive.version, "1.3.4");
  EXPECT_EQ(archive.marker, dir.path() / "opt" / "lumetra-package.json");
  dir.write("usr/share/lumetra/lumetra-package.json", marker_text(InstallKind::system, "1.3.3"));
  // A system install keeps its marker apart from the program: from usr/bin it is found in
  // usr/share/lumetra.
  EXPECT_EQ(detect_install(dir.path() / "usr" / "bin").kind, InstallKind::system);
  dir.write("broken/lumetra-package.json", "not json");
  const auto broken = detect_install(dir.path() / "broken");
  // A marker that cannot be parsed still proves an archive install; the version then falls back to
  // the program's own.
  EXPECT_EQ(broken.kind, InstallKind::archive);
  EXPECT_EQ(broken.version, CLIENT_VERSION);
}

TEST(SplashPage, TheStatusLineAndThePageFunctions) {
  const std::string page = _updater_html("1.3.4");
  EXPECT_NE(page.find("Downloading v1.3.4\u2026"), std::string::npos);
  EXPECT_NE(page.find("Updating Lumetra"), std::string::npos);
  for (const char* fn : {"function setProgress(", "function setStatus(", "function setIndeterminate("})
    EXPECT_NE(page.find(fn), std::string::npos) << fn;
  EXPECT_NE(page.find("Blowing on the cartridge..."), std::string::npos);
  // The version goes into HTML and must be escaped there. The second argument replaces the default
  // status line.
  const std::string hostile = _updater_html("<script>x</script>", "Installing update\u2026");
  EXPECT_EQ(hostile.find("<script>x"), std::string::npos);
  EXPECT_NE(hostile.find("Installing update\u2026"), std::string::npos);
  // The typeof test lets the script run without an error in a page that has not defined the
  // function yet.
  EXPECT_EQ(progress_script(42), "if (typeof setProgress === 'function') setProgress(42);");
  const std::string status = status_script("Bad \"</script>\"");
  // A literal closing script tag in the text could end a surrounding script element.
  EXPECT_EQ(status.find("</script>"), std::string::npos);
  EXPECT_NE(status.find("setIndeterminate(true)"), std::string::npos);
}

}  // namespace
}  // namespace lumetra::update
