#include "app/headless.hpp"

#include <cstdio>
#include <cstdlib>

#include "lumetra/server/serve.hpp"
#include "platform/termination.hpp"

namespace lumetra::app {

namespace {

// Ctrl-C or a termination request ends the program quietly with code 0, taken before the
// server's threads start so that no request thread is interrupted.
void end_quietly_on_signals() {
  platform::on_termination_request([] {
    std::fflush(nullptr);
    std::_Exit(0);
  });
}

}  // namespace

int run_headless() {
  end_quietly_on_signals();
  try {
    server::serve("127.0.0.1", server::default_port(), true, [](const std::string& url) {
      std::printf("Lumetra server (headless) on %s\n", url.c_str());
      std::fflush(stdout);
    });
  } catch (const server::BindError& error) {
    std::fprintf(stderr, "%s\n", error.what());
    // start-up tasks may still run on their own threads: end at once, before static objects
    // they use are destroyed under them
    std::fflush(nullptr);
    std::_Exit(1);
  }
  std::fflush(nullptr);
  std::_Exit(0);
}

}  // namespace lumetra::app
