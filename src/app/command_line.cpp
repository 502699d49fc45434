/*
 * Turns the argument list into a CommandLine without printing or ending anything; a mistake
 * becomes a refuse action with its message, which begin prints. The updater's own option is looked
 * for first and overrides the rest. Otherwise the arguments are read from left to right, and the
 * first mistake ends the reading.
 */
#include "app/command_line.hpp"

#include <algorithm>
#include <charconv>

#include "util/paths.hpp"

namespace lumetra::app {

namespace {

// The whole text has to be a number from 0 to 65535. "8080x" fails because parsing stops before
// the x, "70000" by the range, and a number too large for int by the error code.
std::optional<int> port_number(const std::string& text) {
  int port = -1;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
  if (text.empty() || error != std::errc{} || end != text.data() + text.size() || port < 0 ||
      port > 65535)
    return std::nullopt;
  return port;
}

CommandLine refused(std::string why) {
  CommandLine line;
  line.action = CommandLine::Action::refuse;
  line.error = std::move(why);
  return line;
}

}  // namespace

CommandLine parse_command_line(const std::vector<std::string>& args,
                               const std::filesystem::path& executable_dir) {
  CommandLine line;
  // the updater's own command line: nothing else on it counts
  if (auto it = std::find(args.begin(), args.end(), "--apply-update"); it != args.end()) {
    // The folder is whatever argument follows; as the last argument, the option stands for the
    // executable's own folder.
    line.apply_update = std::next(it) == args.end() ? executable_dir : util::u8path(*std::next(it));
    return line;
  }
  bool help = false, version = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Plain words are skipped silently, but a lone "-" goes on and is refused as unknown.
    if (arg.empty() || arg[0] != '-') continue;  // not an option
    // "--name=value" and "--name value" alike for the options that take a value
    std::string name = arg;
    std::optional<std::string> value;
    // Only the first equals sign splits, so "--data-dir=a=b" gives the value "a=b". Short options
    // are not split: "-h=1" is refused as unknown.
    if (const auto eq = arg.find('='); arg.starts_with("--") && eq != std::string::npos) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
    }
    const bool takes_value = name == "--port" || name == "--data-dir";
    if (value && !takes_value) return refused("option " + name + " takes no value");
    if (takes_value && !value) {
      if (i + 1 >= args.size()) return refused("option " + name + " needs a value");
      // Takes the next argument whatever it looks like and steps over it: in "--port --serve" the
      // port is "--serve", which is then refused.
      value = args[++i];
    }
    if (name == "--help" || name == "-h") {
      help = true;
    } else if (name == "--version") {
      version = true;
    } else if (name == "--serve") {
      line.serve = true;
    } else if (name == "--no-update") {
      line.no_update = true;
    } else if (name == "--port") {
      line.port = port_number(*value);
      if (!line.port) return refused("--port needs a port number from 0 to 65535, not '" + *value + "'");
    } else if (name == "--data-dir") {
      if (value->empty()) return refused("--data-dir needs a folder");
      line.data_dir = util::u8path(*value);
    } else {
      return refused("unknown option " + arg);
    }
  }
  // Decided after the loop, so a mistake anywhere on the line wins over both, and help wins over
  // version.
  if (help) line.action = CommandLine::Action::help;
  else if (version) line.action = CommandLine::Action::version;
  return line;
}

// Has to be kept in step with parse_command_line by hand. --apply-update is accepted there but not
// listed here.
std::string usage(const std::string& program) {
  return "Usage: " + program + " [options]\n"
         "\n"
         "Options:\n"
         "  --serve           run the HTTP server alone, in the foreground\n"
         "  --no-update       start without checking for an update\n"
         "  --port N          serve on port N (0: any free port; default 8777, or LUMETRA_PORT)\n"
         "  --data-dir DIR    keep settings, library and saves in DIR\n"
         "                    (default: Lumetra in APPDATA, else in the home folder)\n"
         "  --version         print the version and exit\n"
         "  -h, --help        print this help and exit\n";
}

}  // namespace lumetra::app
