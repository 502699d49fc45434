/*
 * Runs a child with empty input and both outputs on one pipe, reads that pipe to its end, then
 * collects the exit status. Reading comes before waiting because a child facing a full pipe would
 * block and never exit.
 */
#include "platform/console.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace lumetra::platform {

namespace {
constexpr std::size_t kKeep = 65536;
}  // namespace

ConsoleResult run_console(const std::vector<std::string>& argv) {
  ConsoleResult result;
  if (argv.empty()) {
    result.error = "no program given";
    return result;
  }
  int pipe_fds[2];
  // Close-on-exec keeps the pipe's own descriptors out of the child; the copies made on 1 and 2
  // stay open.
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
    result.error = std::strerror(errno);
    return result;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 2);

  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);

  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, args.data(), environ);
  // The parent's write end is closed next, since read reports no end while a copy is open.
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  // posix_spawn returns its error number, so errno is not used here.
  if (rc != 0) {
    ::close(pipe_fds[0]);
    result.error = std::strerror(rc);
    return result;
  }
  result.started = true;
  char buffer[8192];
  for (;;) {
    const ssize_t n = ::read(pipe_fds[0], buffer, sizeof buffer);
    if (n > 0) {
      result.output.append(buffer, static_cast<std::size_t>(n));
      // only the end of a long output is worth keeping
      if (result.output.size() > kKeep * 2) result.output.erase(0, result.output.size() - kKeep);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  ::close(pipe_fds[0]);
  int status = 0;
  // Retries when a signal interrupts the wait, so the child is still reaped.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status))
    result.exit_code = WEXITSTATUS(status);
  else if (WIFSIGNALED(status))
    result.exit_code = 128 + WTERMSIG(status);
  return result;
}

}  // namespace lumetra::platform
