#pragma once
// Runs a console program to completion without a window, its standard output and error
// captured together.
#include <string>
#include <vector>

namespace lumetra::platform {

struct ConsoleResult {
  bool started = false;  // false: the program could not be run at all (error says why)
  int exit_code = -1;    // the program's exit code; 128 + signal number when a signal ended it
  std::string output;    // standard output and error as written (the last 64 KiB at least)
  std::string error;
};

// argv[0] is the program's path. Waits without a time-out.
ConsoleResult run_console(const std::vector<std::string>& argv);

}  // namespace lumetra::platform
