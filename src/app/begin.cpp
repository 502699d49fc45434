/*
 * Decides whether a program goes on after its command line has been read. Parsing yields one
 * action: help, version and refusal are answered here, a staged update is handed to apply_update,
 * and only a normal run gets a Begun back. Before that, the options are written to the environment
 * and the web folder is set, so the caller must call begin before it starts the server.
 */
#include "app/begin.hpp"

#include <cstdio>
#include <string>
#include <vector>

#include "app/apply_update.hpp"
#include "app/resources.hpp"
#include "lumetra/server/web_dir.hpp"
#include "lumetra/update/install.hpp"
#include "platform/allocator.hpp"
#include "platform/arguments.hpp"
#include "platform/desktop_env.hpp"
#include "util/paths.hpp"

namespace lumetra::app {

std::optional<Begun> begin(int argc, char** argv, const std::string& program, int& exit_code) {
  platform::keep_freed_memory(32u << 20);
  const std::vector<std::string> args = platform::program_arguments(argc, argv);
  Begun begun{{}, executable_dir()};
  begun.line = parse_command_line(args, begun.here);
  exit_code = 0;
  switch (begun.line.action) {
    case CommandLine::Action::help:
      std::fputs(usage(program).c_str(), stdout);
      return std::nullopt;
    case CommandLine::Action::version:
      std::printf("%s %s\n", program.c_str(), update::CLIENT_VERSION);
      return std::nullopt;
    case CommandLine::Action::refuse:
      std::fprintf(stderr, "%s: %s\n\n%s", program.c_str(), begun.line.error.c_str(),
                   usage(program).c_str());
      // The only non-zero code set here; help and version leave it at 0.
      exit_code = 2;
      return std::nullopt;
    case CommandLine::Action::run:
      break;
  }
  if (begun.line.apply_update) {
    // Ends the process itself, so the return below is not normally reached.
    apply_update(*begun.line.apply_update);
    return std::nullopt;
  }
  // the options stand for their environment variables, which programs started from here
  // (a restart after an update) inherit
  if (begun.line.port) platform::set_env_var("LUMETRA_PORT", std::to_string(*begun.line.port));
  if (begun.line.data_dir) {
    std::error_code ec;
    // A restart after an update uses the executable's folder as its working directory, so a
    // relative path would point elsewhere there. If it cannot be resolved, the path is passed on
    // as given.
    auto dir = std::filesystem::absolute(*begun.line.data_dir, ec);
    platform::set_env_var("LUMETRA_DATA_DIR", util::u8string(ec ? *begun.line.data_dir : dir));
  }
  server::set_web_dir(web_folder(begun.here));
  return begun;
}

}  // namespace lumetra::app
