#include "platform/arguments.hpp"

#include "platform/windows/wide.hpp"

#include <shellapi.h>

namespace lumetra::platform {

std::vector<std::string> program_arguments(int argc, char** argv) {
  int count = 0;
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (!wide) {
    // no wide command line to be had: the code page's text is better than none
    return argc < 1 ? std::vector<std::string>{} : std::vector<std::string>(argv + 1, argv + argc);
  }
  std::vector<std::string> args;
  for (int i = 1; i < count; ++i) args.push_back(win::narrow(wide[i]));
  ::LocalFree(wide);
  return args;
}

}  // namespace lumetra::platform
