#include "app/begin.hpp"

#include <string>
#include <vector>

#include "app/apply_update.hpp"
#include "app/resources.hpp"
#include "lumetra/server/web_dir.hpp"
#include "platform/allocator.hpp"

namespace lumetra::app {

std::optional<Begun> begin(int argc, char** argv) {
  platform::keep_freed_memory(32u << 20);
  const std::vector<std::string> args(argv + 1, argv + argc);
  Begun begun{{}, executable_dir()};
  begun.line = parse_command_line(args, begun.here);
  if (begun.line.apply_update) {
    apply_update(*begun.line.apply_update);
    return std::nullopt;
  }
  server::set_web_dir(web_folder(begun.here));
  return begun;
}

}  // namespace lumetra::app
