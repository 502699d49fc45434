#pragma once
// Child processes and watching processes by id.
//
// Every child is reaped by a thread of its own as soon as it ends, so no zombie stays behind
// whether or not anybody waits for it; any number of threads may wait on the same child.
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/process_watch.hpp"

namespace lumetra::platform {

class Process {
 public:
  struct State;
  explicit Process(std::shared_ptr<State> state);

  int pid() const;
  // Blocks until the process has ended; its exit code (128 + signal number when killed).
  int wait() const;
  // True when the process ended within the given time.
  bool wait_for(std::chrono::milliseconds timeout) const;
  bool running() const;
  std::optional<int> exit_code() const;
  // Asks the process to end (SIGTERM; Windows has no such request and ends it at once, exit
  // code 128 + 15); false when it is already gone.
  bool terminate() const;
  // Ends it at once (SIGKILL; exit code 128 + 9 on Windows); false when it is already gone.
  bool kill() const;
  // For a child started by spawn_keeping_stderr, once it has ended: the last lines it wrote to
  // standard error (at most a dozen, oldest first). Empty while it runs and for other children.
  std::vector<std::string> stderr_tail() const;

 private:
  std::shared_ptr<State> state_;
};

using ProcessPtr = std::shared_ptr<Process>;

struct SpawnResult {
  ProcessPtr process;  // null when the program could not be started
  std::string error;   // the system's text for the failure
};

// Starts args[0] (a path, or a bare name looked up on PATH) with the rest as its arguments, in
// the folder cwd (the current folder when empty). The child gets /dev/null as standard input,
// shares standard output and error, inherits no other descriptor and starts with default signal
// handling. Never blocks beyond the start itself.
SpawnResult spawn(const std::vector<std::string>& args, const std::filesystem::path& cwd = {});

// Like spawn, but the child's standard error goes to a temporary file instead of ours; when the
// child ends, its last lines are kept (Process::stderr_tail) and the file is removed. For
// programs whose early failure the user must be told about, such as an emulator.
SpawnResult spawn_keeping_stderr(const std::vector<std::string>& args,
                                 const std::filesystem::path& cwd = {});

// The handle of a child started by spawn with this id, or null (never started here, or its id
// already taken by a newer child).
ProcessPtr find_child(int pid);

// True when a process with this id exists (zombies included).
bool process_exists(int pid);

}  // namespace lumetra::platform
