/*
 * Copies argv's entries after the first into owned strings.
 */
#include "platform/arguments.hpp"

namespace lumetra::platform {

std::vector<std::string> program_arguments(int argc, char** argv) {
  // With argc 0 the range below would begin past its end.
  if (argc < 1) return {};
  return std::vector<std::string>(argv + 1, argv + argc);
}

}  // namespace lumetra::platform
