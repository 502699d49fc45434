#pragma once
// The first steps of every program of the application: read the command line, apply a staged
// update when asked (the program then ends), and point the server at the interface's files.
#include <filesystem>
#include <optional>

#include "app/command_line.hpp"

namespace lumetra::app {

struct Begun {
  CommandLine line;
  std::filesystem::path here;  // the executable's folder
};

// nullopt when the program has done its work (an update was applied) and should end with 0.
std::optional<Begun> begin(int argc, char** argv);

}  // namespace lumetra::app
