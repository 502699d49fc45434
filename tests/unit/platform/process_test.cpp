/*
 * Starts real child processes and checks what they are given, how their end is reported and that
 * they are collected. Most tests go through spawn, whose result holds either a process or an error
 * text; the process then answers for its exit code, its id and its last lines of stderr. A helper
 * counts zombies in /proc to show that ended children were collected. Later tests work from bare
 * process ids, including one of a process started by somebody else, and the last covers the search
 * for programs on PATH.
 */
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "platform/exe_search.hpp"
#include "platform/process.hpp"
#include "platform/process_tree.hpp"
#include "support/emulator_env.hpp"
#include "support/temp_dir.hpp"

namespace lumetra::platform {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

// Zombie children of this test process, from /proc.
int zombie_children() {
  int count = 0;
  DIR* proc = ::opendir("/proc");
  while (dirent* e = ::readdir(proc)) {
    std::ifstream stat(std::string("/proc/") + e->d_name + "/stat");
    std::string line;
    // Entries that are no process, such as cpuinfo, have no stat file below them, and a process
    // may end between readdir and the open; both are passed over.
    if (!std::getline(stat, line)) continue;
    // The program's name stands in parentheses and may itself hold spaces or a closing one, so the
    // fields are counted from the last: in "42 (a) b) Z 7" the state Z starts two characters after
    // it.
    auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    int ppid = 0;
    std::sscanf(line.c_str() + close + 2, "%c %d", &state, &ppid);
    if (ppid == ::getpid() && state == 'Z') ++count;
  }
  ::closedir(proc);
  return count;
}

TEST(Spawn, RunsTheProgramWithItsArgumentsInTheGivenFolder) {
  TempDir dir;
  fs::create_directories(dir.path() / "work dir");
  const auto out = dir.path() / "out.txt";
  // After -c and the script, the shell takes the next argument as $0, here the output file, and
  // the rest as $@. printf repeats its format for each argument, so the empty one shows as two
  // bars in a row.
  auto started = spawn({"/bin/sh", "-c", "{ pwd; printf '%s|' \"$@\"; } > \"$0\"", out.string(),
                        "two words", "", "q\"uote"},
                       dir.path() / "work dir");
  ASSERT_TRUE(started.process) << started.error;
  EXPECT_EQ(started.process->wait(), 0);
  EXPECT_EQ(testing::read_file(out),
            (dir.path() / "work dir").string() + "\ntwo words||q\"uote|");
}

TEST(Spawn, ReportsTheExitCodeToEveryWaiter) {
  auto started = spawn({"/bin/sh", "-c", "sleep 0.2; exit 7"});
  ASSERT_TRUE(started.process);
  int other = -1;
  // The kernel hands out a child's status only once, yet both waiters must get 7. The short sleep
  // gives both threads time to be waiting when the child ends.
  std::thread second([&] { other = started.process->wait(); });
  EXPECT_EQ(started.process->wait(), 7);
  // The second thread writes other, so it may be read only after the join.
  second.join();
  EXPECT_EQ(other, 7);
  EXPECT_FALSE(started.process->running());
  EXPECT_EQ(started.process->exit_code(), 7);
  EXPECT_FALSE(started.process->terminate());  // already gone
}

TEST(Spawn, TerminateEndsTheChildAndItIsReaped) {
  auto started = spawn({"sleep", "600"});  // found on PATH
  ASSERT_TRUE(started.process) << started.error;
  EXPECT_TRUE(started.process->running());
  EXPECT_TRUE(started.process->terminate());
  // A child ended by a signal answers 128 plus the signal's number, as in a shell: SIGTERM is 15,
  // which gives 143.
  EXPECT_EQ(started.process->wait(), 128 + 15);
  EXPECT_TRUE(testing::eventually([] { return zombie_children() == 0; }));
}

TEST(Spawn, AMissingProgramGivesTheSystemsTextAndLeavesNoZombie) {
  TempDir dir;
  auto missing = spawn({(dir.path() / "nope").string()});
  EXPECT_FALSE(missing.process);
  EXPECT_EQ(missing.error, "No such file or directory");

  // This file exists but may not be executed, so the system's text differs from the one for a
  // missing program.
  auto not_runnable = spawn({dir.write("plain.txt", "text").string()});
  EXPECT_FALSE(not_runnable.process);
  EXPECT_EQ(not_runnable.error, "Permission denied");

  auto bad_folder = spawn({"/bin/true"}, dir.path() / "no such folder");
  EXPECT_FALSE(bad_folder.process);
  EXPECT_FALSE(bad_folder.error.empty());

  EXPECT_FALSE(spawn({}).process);
  // Counted at once, without eventually: a child whose start failed must already be collected when
  // spawn returns.
  EXPECT_EQ(zombie_children(), 0);
}

TEST(Spawn, TheChildInheritsNoDescriptorAndReadsNothing) {
  TempDir dir;
  // opened the careless way, without close-on-exec
  const int leaky = ::open(dir.write("secret", "x").c_str(), O_RDONLY);
  // Numbers 0 to 2 are the standard streams, which a child has anyway, so the test needs a higher
  // one.
  ASSERT_GE(leaky, 3);
  const auto out = dir.path() / "fds.txt";
  // readlink runs as a child of the shell and inherits its input, so its own descriptor 0 tells
  // what the shell was given to read.
  auto started = spawn({"/bin/sh", "-c",
                        "if [ -e /proc/self/fd/" + std::to_string(leaky) +
                            " ]; then echo leaked; else echo clean; fi > \"$0\"; "
                            "readlink /proc/self/fd/0 >> \"$0\"",
                        out.string()});
  ASSERT_TRUE(started.process);
  started.process->wait();
  ::close(leaky);
  EXPECT_EQ(testing::read_file(out), "clean\n/dev/null\n");
}

TEST(Spawn, ChildrenAreFoundByTheirId) {
  auto started = spawn({"sleep", "600"});
  ASSERT_TRUE(started.process);
  auto found = find_child(started.process->pid());
  ASSERT_TRUE(found);
  EXPECT_TRUE(process_exists(started.process->pid()));
  // found is a second handle to the same child: a kill through it ends the wait on the first, with
  // 128 + 9 = 137 for SIGKILL.
  found->kill();
  EXPECT_EQ(started.process->wait(), 128 + 9);
}

TEST(SpawnKeepingStderr, KeepsTheLastLinesOfAChildThatEndsAtOnce) {
  // 20 lines, the last without a newline; only the last dozen are kept, oldest first
  auto started = spawn_keeping_stderr(
      {"/bin/sh", "-c", "i=1; while [ $i -le 19 ]; do echo \"line $i\" >&2; i=$((i+1)); done; "
                        "printf 'core not found' >&2; exit 3"});
  ASSERT_TRUE(started.process) << started.error;
  EXPECT_EQ(started.process->wait(), 3);
  const auto tail = started.process->stderr_tail();
  ASSERT_EQ(tail.size(), 12u);
  EXPECT_EQ(tail.front(), "line 9");
  EXPECT_EQ(tail.back(), "core not found");
}

TEST(SpawnKeepingStderr, KeepsOnlyTheEndOfALongOutputAndNothingForOtherChildren) {
  auto chatty = spawn_keeping_stderr(
      {"/bin/sh", "-c", "i=0; while [ $i -lt 2000 ]; do echo \"noise $i\" >&2; i=$((i+1)); done"});
  ASSERT_TRUE(chatty.process);
  EXPECT_EQ(chatty.process->wait(), 0);
  const auto tail = chatty.process->stderr_tail();
  ASSERT_EQ(tail.size(), 12u);
  EXPECT_EQ(tail.back(), "noise 1999");

  auto silent = spawn_keeping_stderr({"/bin/true"});
  ASSERT_TRUE(silent.process);
  EXPECT_EQ(silent.process->wait(), 0);
  EXPECT_TRUE(silent.process->stderr_tail().empty());

  auto plain = spawn({"/bin/sh", "-c", "echo shared >/dev/null 2>&1"});
  ASSERT_TRUE(plain.process);
  plain.process->wait();
  EXPECT_TRUE(plain.process->stderr_tail().empty());
}

TEST(WaitForExit, WaitsForOurChildEvenAfterItEnded) {
  auto started = spawn({"/bin/true"});
  ASSERT_TRUE(started.process);
  started.process->wait();
  // The child was already waited for and its id may name no process any more, yet the answer is
  // true; an id that was never ours and names nothing gives false.
  EXPECT_TRUE(wait_for_exit(started.process->pid()));
}

TEST(WaitForExit, WatchesAProcessWeDidNotStart) {
  TempDir dir;
  const auto pid_file = dir.path() / "pid";
  // the shell leaves a grandchild behind and ends: the sleeper is no child of ours
  auto shell = spawn({"/bin/sh", "-c", "sleep 0.5 & echo $! > \"$0\"", pid_file.string()});
  ASSERT_TRUE(shell.process);
  shell.process->wait();
  const int pid = std::stoi(trimmed(testing::read_file(pid_file)));
  EXPECT_FALSE(find_child(pid));
  // The sleeper lives for half a second so that the watch can begin while it still exists.
  EXPECT_TRUE(wait_for_exit(pid));
  EXPECT_TRUE(testing::eventually([&] { return !process_exists(pid); }));
}

TEST(WaitForExit, AnIdWithoutProcessCannotBeWatched) {
  // To calls such as kill and waitpid, zero and negative numbers mean process groups, not one
  // process. The last id, 1,073,741,808, lies far above the highest that Linux hands out, so it
  // cannot belong to a process.
  EXPECT_FALSE(wait_for_exit(0));
  EXPECT_FALSE(wait_for_exit(-5));
  EXPECT_FALSE(wait_for_exit(0x3ffffff0));
}

TEST(ProcessRunning, AnEndedProcessIsNotRunningBeforeItsParentCollectsIt) {
  // A bare fork instead of spawn, so that nothing but the waitpid below collects the child and it
  // stays a zombie for the checks between.
  const pid_t child = ::fork();
  if (child == 0) {
    ::pause();
    ::_exit(0);
  }
  ASSERT_GT(child, 0);
  EXPECT_TRUE(process_running(child));
  ASSERT_TRUE(end_process_now(child));
  // ended but not collected: still a process, no longer holding anything
  EXPECT_TRUE(testing::eventually([&] { return !process_running(child); }));
  EXPECT_TRUE(process_exists(child));
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_FALSE(process_running(child));
  EXPECT_FALSE(process_running(0));
  EXPECT_FALSE(process_running(0x3ffffff0));
}

TEST(FindOnPath, FindsExecutablesOnlyAndNeverTheCurrentFolderUnasked) {
  testing::EmulatorEnv env;
  env.fake_emulator(env.bin() / "fake-emu");
  // A stream creates its file without the execute bit, which is what sets this one apart from the
  // fake emulator.
  std::ofstream(env.bin() / "not-runnable") << "x";
  EXPECT_EQ(find_on_path("fake-emu"), env.bin() / "fake-emu");
  EXPECT_FALSE(find_on_path("not-runnable"));
  EXPECT_FALSE(find_on_path("definitely-not-installed-anywhere"));
  EXPECT_FALSE(find_on_path("bin/fake-emu"));

  // The current folder belongs to the whole test process, so it is put back at the end for the
  // tests that follow.
  const auto here = fs::current_path();
  fs::current_path(env.root());
  env.fake_emulator(env.root() / "local-emu");
  EXPECT_FALSE(find_on_path("local-emu"));
  EXPECT_EQ(find_on_path("local-emu", true), env.root() / "local-emu");
  fs::current_path(here);
}

}  // namespace
}  // namespace lumetra::platform
