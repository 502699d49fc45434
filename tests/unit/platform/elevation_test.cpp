// The Linux elevated runner against a stand-in pkexec on PATH: what it is given, and how its
// answers read. The real pkexec is never run.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "platform/elevation.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "util/fs.hpp"

namespace lumetra::platform {
namespace {

class Elevation : public ::testing::Test {
 protected:
  // A pkexec that writes its working folder and arguments to a file, then runs body.
  void fake_pkexec(const std::string& body) {
    const auto script = dir.path() / "pkexec";
    std::ofstream(script) << "#!/bin/sh\npwd > '" << (dir.path() / "seen").string() << "'\n"
                          << "printf '%s\\n' \"$@\" >> '" << (dir.path() / "seen").string() << "'\n"
                          << body << "\n";
    ::chmod(script.c_str(), 0755);
  }
  std::string seen() { return util::read_file(dir.path() / "seen").value_or(""); }

  testing::TempDir dir;
  testing::ScopedEnv path{"PATH", dir.path().string() + ":/usr/bin:/bin"};
};

TEST_F(Elevation, RunsTheProgramThroughPkexecInItsFolderAndAnswersItsCode) {
  fake_pkexec("exit 3");
  const auto program = dir.path() / "setup tool";
  EXPECT_EQ(run_elevated_wait(program, {"-c", "echo a b"}, 10), 3);
  const auto folder = std::filesystem::canonical(dir.path()).string();
  EXPECT_EQ(seen(), folder + "\n" + program.string() + "\n-c\necho a b\n");
}

TEST_F(Elevation, ADismissedOrRefusedPromptReadsAsNotStarted) {
  for (const char* code : {"exit 126", "exit 127"}) {
    fake_pkexec(code);
    EXPECT_EQ(run_elevated_wait("/bin/sh", {}, 10), -1) << code;
  }
  fake_pkexec("exit 0");
  EXPECT_EQ(run_elevated_wait("/bin/sh", {}, 10), 0);
}

TEST_F(Elevation, AProgramOutlastingTheWaitReportsStillRunning) {
  fake_pkexec("sleep 5");
  EXPECT_EQ(run_elevated_wait("/bin/sh", {}, 1), STILL_RUNNING);
}

TEST(ElevationWithoutPkexec, ThrowsWithTheReason) {
  testing::TempDir empty;
  testing::ScopedEnv path("PATH", empty.path().string());
  try {
    run_elevated_wait("/bin/sh", {}, 1);
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("pkexec is not installed"), std::string::npos);
  }
}

}  // namespace
}  // namespace lumetra::platform
