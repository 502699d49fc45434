#include "platform/command_line.hpp"

namespace lumetra::platform {

namespace {

void append_argument(std::string& out, const std::string& arg) {
  const bool quoted = arg.empty() || arg.find_first_of(" \t") != std::string::npos;
  if (quoted) out += '"';
  std::size_t backslashes = 0;  // pending run, written once we know what follows it
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      out.append(backslashes * 2 + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out += c;
  }
  // a run at the end is doubled only when the closing quote follows it
  out.append(quoted ? backslashes * 2 : backslashes, '\\');
  if (quoted) out += '"';
}

}  // namespace

std::string windows_command_line(const std::vector<std::string>& args) {
  std::string out;
  for (const auto& arg : args) {
    if (&arg != &args.front()) out += ' ';
    append_argument(out, arg);
  }
  return out;
}

}  // namespace lumetra::platform
