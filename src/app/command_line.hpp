#pragma once
// The options of both programs (lumetra and lumetra-desktop), read in one place. Options are
// recognised anywhere in the argument list; words that are no option are ignored, an option
// that is not known is refused.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace lumetra::app {

struct CommandLine {
  // What the program is asked to do.
  enum class Action {
    run,      // start as usual
    help,     // print the usage on standard output, exit 0
    version,  // print the version on standard output, exit 0
    refuse,   // print error and the usage on standard error, exit 2
  };
  Action action = Action::run;
  std::string error;  // why the command line was refused

  // --apply-update: the argument after it, whatever it is, or the executable's folder when
  // the option comes last. It goes before every other option.
  std::optional<std::filesystem::path> apply_update;
  bool serve = false;      // --serve
  bool no_update = false;  // --no-update
  std::optional<int> port;  // --port N: 0 to 65535, 0 for any free port
  std::optional<std::filesystem::path> data_dir;  // --data-dir DIR: the data directory itself
};

CommandLine parse_command_line(const std::vector<std::string>& args,
                               const std::filesystem::path& executable_dir);

// The usage text of program (its file name), ending in a new line.
std::string usage(const std::string& program);

}  // namespace lumetra::app
