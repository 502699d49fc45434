/*
 * Checks how write_replacing() puts new text into a file: it renames a temporary file from the
 * same folder over the target, pauses and retries while is_busy_error() says the error may pass,
 * and writes the target directly when renaming does not work. A scripted set of operations feeds
 * in errno values and records renames and pauses, so the retry rules can be checked by count.
 */
#include "lumetra/config/file.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>
#include <vector>

#include "fakes/platform/scripted_replace.hpp"
#include "support/temp_dir.hpp"

namespace lumetra::config {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

using ScriptedOps = fakes::ScriptedReplace;

class WriteReplacingTest : public ::testing::Test {
 protected:
  fs::path target() const { return dir_.path() / "config.json"; }
  testing::TempDir dir_;
};

TEST_F(WriteReplacingTest, TemporaryFileCarriesTheProcessId) {
  EXPECT_EQ(temporary_path(target()),
            dir_.path() / ("config.json." + std::to_string(::getpid()) + ".tmp"));
}

TEST_F(WriteReplacingTest, FirstRenameReplacesTheFile) {
  dir_.write("config.json", "old");
  ScriptedOps script;
  write_replacing(target(), "new", script.ops());
  EXPECT_EQ(testing::read_file(target()), "new");
  EXPECT_EQ(script.renames, 1);
  EXPECT_TRUE(script.pauses.empty());
  EXPECT_FALSE(fs::exists(temporary_path(target())));
}

TEST_F(WriteReplacingTest, BusyFileIsWaitedForWithGrowingPauses) {
  ScriptedOps script;
  // Each entry fails one rename, so the fourth goes through: 4 renames and 3 pauses.
  script.failures = {EACCES, EBUSY, EPERM};
  write_replacing(target(), "new", script.ops());
  EXPECT_EQ(testing::read_file(target()), "new");
  EXPECT_EQ(script.renames, 4);
  EXPECT_EQ(script.pauses,
            (std::vector<milliseconds>{milliseconds(40), milliseconds(80), milliseconds(120)}));
}

TEST_F(WriteReplacingTest, FileThatStaysBusyIsWrittenInPlace) {
  // The old text is the longer one, so a direct write that did not cut the file short would leave
  // its tail behind the new text.
  dir_.write("config.json", "old contents, longer than the new");
  ScriptedOps script;
  script.failures = std::deque<int>(20, EACCES);
  write_replacing(target(), "new", script.ops());
  EXPECT_EQ(testing::read_file(target()), "new");
  EXPECT_EQ(script.renames, 12);
  // The last failed rename is followed by a pause too, hence 12 and not 11; together 40 * (1 + 2 +
  // ... + 12) = 40 * 78 = 3120 ms.
  ASSERT_EQ(script.pauses.size(), 12u);
  milliseconds total{0};
  for (std::size_t i = 0; i < script.pauses.size(); ++i) {
    EXPECT_EQ(script.pauses[i], milliseconds(40 * (i + 1)));
    total += script.pauses[i];
  }
  EXPECT_EQ(total, milliseconds(3120));
  EXPECT_FALSE(fs::exists(temporary_path(target())));
}

TEST_F(WriteReplacingTest, OtherFailureEndsTheAttemptsAtOnce) {
  ScriptedOps script;
  // EACCES would be waited for, but EXDEV before it ends the loop, so it is not reached.
  script.failures = {EXDEV, EACCES};
  write_replacing(target(), "new", script.ops());
  EXPECT_EQ(script.renames, 1);
  EXPECT_TRUE(script.pauses.empty());
  EXPECT_EQ(testing::read_file(target()), "new");
  EXPECT_FALSE(fs::exists(temporary_path(target())));
}

TEST_F(WriteReplacingTest, FailedDirectWriteReachesTheCaller) {
  // A folder at the target defeats the rename and the direct write alike; no script is passed
  // here, so real file operations run.
  fs::create_directories(target());
  EXPECT_THROW(write_replacing(target(), "new"), std::system_error);
  EXPECT_FALSE(fs::exists(temporary_path(target())));
}

TEST(BusyError, OnlyRefusalsByAnotherHolderAreWaitedFor) {
  for (int error : {EACCES, EPERM, EBUSY, ETXTBSY}) EXPECT_TRUE(is_busy_error(error)) << error;
  for (int error : {ENOENT, EXDEV, ENOSPC, EROFS, EISDIR, EIO})
    EXPECT_FALSE(is_busy_error(error)) << error;
}

}  // namespace
}  // namespace lumetra::config
