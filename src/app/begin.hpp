#pragma once
// The first steps of every program of the application: read the command line (answering
// --help and --version, refusing what it does not know), apply a staged update when asked (the
// program then ends), and point the server at the interface's files.
#include <filesystem>
#include <optional>
#include <string>

#include "app/command_line.hpp"

namespace lumetra::app {

struct Begun {
  CommandLine line;
  std::filesystem::path here;  // the executable's folder
};

// nullopt when the program has done its work (help or version printed, a refused command
// line, an update applied) and should end with exit_code. program is the program's name as
// the usage shows it.
std::optional<Begun> begin(int argc, char** argv, const std::string& program, int& exit_code);

}  // namespace lumetra::app
