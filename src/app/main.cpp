/*
 * Lets app::begin decide whether the program goes on; if not, exits with its code, otherwise
 * serves headless until the process ends.
 */
#include <cstdio>

#include "app/begin.hpp"
#include "app/headless.hpp"

int main(int argc, char** argv) {
  using namespace lumetra;
  int exit_code = 0;
  const auto begun = app::begin(argc, argv, "lumetra", exit_code);
  if (!begun) return exit_code;
  if (!begun->line.serve) {
    std::printf("Running the server headless (the full-screen window is lumetra-desktop).\n");
  }
  return app::run_headless();
}
