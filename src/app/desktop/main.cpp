// lumetra-desktop: the program with its windows. Without a display it runs the server headless.
#include "app/begin.hpp"
#include "app/desktop/splash.hpp"
#include "app/desktop/startup.hpp"
#include "app/headless.hpp"

int main(int argc, char** argv) {
  using namespace lumetra;
  app::desktop::install_splash();
  int exit_code = 0;
  const auto begun = app::begin(argc, argv, "lumetra-desktop", exit_code);
  if (!begun) return exit_code;
  if (begun->line.serve) return app::run_headless();
  return app::desktop::run_desktop(begun->line, begun->here);
}
