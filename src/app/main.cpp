#include <cstdio>
#include <string>
#include <vector>

#include "app/apply_update.hpp"
#include "app/command_line.hpp"
#include "app/headless.hpp"
#include "app/resources.hpp"
#include "lumetra/server/web_dir.hpp"

int main(int argc, char** argv) {
  using namespace lumetra;
  const std::vector<std::string> args(argv + 1, argv + argc);
  const auto here = app::executable_dir();
  const app::CommandLine line = app::parse_command_line(args, here);

  if (line.apply_update) {
    app::apply_update(*line.apply_update);
    return 0;
  }
  server::set_web_dir(app::web_folder(here));
  if (!line.serve) {
    std::printf("Running the server headless (the full-screen window is lumetra-desktop).\n");
  }
  return app::run_headless();
}
