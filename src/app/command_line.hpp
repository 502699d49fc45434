#pragma once
// The program's options. Each is recognised by exact match anywhere in the argument list;
// anything else is ignored.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace lumetra::app {

struct CommandLine {
  // --apply-update: the argument after it, whatever it is, or the executable's folder when
  // the option comes last.
  std::optional<std::filesystem::path> apply_update;
  bool serve = false;      // --serve
  bool no_update = false;  // --no-update
};

CommandLine parse_command_line(const std::vector<std::string>& args,
                               const std::filesystem::path& executable_dir);

}  // namespace lumetra::app
