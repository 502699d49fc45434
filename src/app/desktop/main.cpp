// lumetra-desktop: the program with its windows. Without a display it runs the server headless.
#include "app/begin.hpp"
#include "app/desktop/splash.hpp"
#include "app/desktop/startup.hpp"
#include "app/headless.hpp"

int main(int argc, char** argv) {
  using namespace lumetra;
  app::desktop::install_splash();
  const auto begun = app::begin(argc, argv);
  if (!begun) return 0;
  if (begun->line.serve) return app::run_headless();
  return app::desktop::run_desktop(begun->line, begun->here);
}
