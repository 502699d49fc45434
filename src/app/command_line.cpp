#include "app/command_line.hpp"

#include <algorithm>

namespace lumetra::app {

CommandLine parse_command_line(const std::vector<std::string>& args,
                               const std::filesystem::path& executable_dir) {
  CommandLine line;
  const auto has = [&](const char* option) {
    return std::find(args.begin(), args.end(), option) != args.end();
  };
  if (auto it = std::find(args.begin(), args.end(), "--apply-update"); it != args.end())
    line.apply_update = std::next(it) == args.end() ? executable_dir : std::filesystem::path(*std::next(it));
  line.serve = has("--serve");
  line.no_update = has("--no-update");
  return line;
}

}  // namespace lumetra::app
