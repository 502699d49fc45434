// lumetra-master: the master server that Lumetra clients sign in to, host and join netplay
// through, and back their saves up to.
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "master/log.hpp"
#include "master/options.hpp"
#include "master/server.hpp"
#include "master/tools.hpp"
#include "platform/server_host.hpp"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  // the operator's commands on a data folder
  if (!args.empty() && (args[0] == "admin" || args[0] == "backup")) {
    const std::vector<std::string> rest(args.begin() + 1, args.end());
    if (rest.size() == 1 && (rest[0] == "--help" || rest[0] == "-h")) {
      std::cout << (args[0] == "admin" ? lumetra::master::admin_usage()
                                       : lumetra::master::backup_usage());
      return 0;
    }
    return args[0] == "admin" ? lumetra::master::run_admin(rest, std::cin, std::cout, std::cerr)
                              : lumetra::master::run_backup(rest, std::cout, std::cerr);
  }
  for (const auto& arg : args) {
    if (arg == "--help" || arg == "-h") {
      std::fputs(lumetra::master::usage().c_str(), stdout);
      return 0;
    }
  }
  std::string error;
  auto options = lumetra::master::parse_options(args, error);
  if (!options) {
    std::fprintf(stderr, "lumetra-master: %s\n%s", error.c_str(),
                 lumetra::master::usage().c_str());
    return 2;
  }
  lumetra::master::Server server(std::move(*options));
  // before any thread starts: SIGTERM and SIGINT end the server cleanly, SIGHUP reads the
  // TLS files again
  lumetra::platform::SignalWatcher signals([&server](lumetra::platform::OutsideRequest request) {
    if (request == lumetra::platform::OutsideRequest::stop) {
      lumetra::master::log_line("lumetra-master: stopping");
      server.request_stop();
      return;
    }
    std::string why;
    lumetra::master::log_line(server.reload_tls(why) ? "lumetra-master: TLS files read again"
                                                     : "lumetra-master: TLS files kept: " + why);
  });
  if (!server.start(error)) {
    std::fprintf(stderr, "lumetra-master: %s\n", error.c_str());
    return 1;
  }
  server.run();
  server.stop();
  lumetra::master::log_line("lumetra-master: stopped");
  return 0;
}
