#include <cstdio>

#include "app/begin.hpp"
#include "app/headless.hpp"

int main(int argc, char** argv) {
  using namespace lumetra;
  const auto begun = app::begin(argc, argv);
  if (!begun) return 0;
  if (!begun->line.serve) {
    std::printf("Running the server headless (the full-screen window is lumetra-desktop).\n");
  }
  return app::run_headless();
}
