/*
 * Checks the clean-up of temporary files left by writers whose process has ended. The process id
 * inside the file name decides, so the test needs one ended and one running process.
 */
#include "lumetra/server/startup_tasks.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "support/temp_dir.hpp"

namespace lumetra::server {
namespace {

namespace fs = std::filesystem;

// The id of a process that has ended (a child started and reaped here).
int ended_pid() {
  const pid_t child = ::fork();
  // Leaves the child without running the exit handlers or flushing the buffers copied from the
  // test process.
  if (child == 0) ::_exit(0);
  // Until it is waited for, an ended child still holds its process id and could pass for a running
  // one.
  int status = 0;
  ::waitpid(child, &status, 0);
  return child;
}

TEST(StaleTemporaryFiles, OnlyThoseOfEndedWritersAreRemoved) {
  testing::TempDir dir;
  const std::string dead = std::to_string(ended_pid());
  const std::string alive = std::to_string(::getpid());
  const std::string removed[] = {
      "config.json." + dead + ".tmp",
      "library.json." + dead + ".7.tmp",
  };
  const std::string kept[] = {
      "config.json",
      "library.json",
      "config.json." + alive + ".tmp",    // a writer that still runs
      "library.json." + alive + ".0.tmp",
      "other.json." + dead + ".tmp",      // not a file of these writers
      "config.json.abc.tmp",
      "config.json." + dead + ".x.tmp",
      "config.json." + dead + ".tmp.bak",
      "xconfig.json." + dead + ".tmp",
  };
  for (const auto& name : removed) dir.write(name, "partial");
  for (const auto& name : kept) dir.write(name, "{}");
  fs::create_directory(dir.path() / ("config.json." + dead + ".1.tmp.d"));

  // The count covers the two matching names; a missing folder below gives 0 instead of an error.
  EXPECT_EQ(remove_stale_temporary_files(dir.path()), 2);
  for (const auto& name : removed) EXPECT_FALSE(fs::exists(dir.path() / name)) << name;
  for (const auto& name : kept) EXPECT_TRUE(fs::exists(dir.path() / name)) << name;
  EXPECT_EQ(remove_stale_temporary_files(dir.path() / "missing"), 0);
}

}  // namespace
}  // namespace lumetra::server
