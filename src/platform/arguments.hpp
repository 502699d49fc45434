#pragma once
// The program's command-line arguments as UTF-8 text.
#include <string>
#include <vector>

namespace lumetra::platform {

// The arguments after the program's name. On Windows they are read from the wide command line
// (main's argv holds them in the ANSI code page, which loses names outside it); elsewhere they
// are argv as given.
std::vector<std::string> program_arguments(int argc, char** argv);

}  // namespace lumetra::platform
