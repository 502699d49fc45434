/*
 * Adds switches to an existing argument string and skips those already in it, so feeding the
 * result back in with the same setting adds nothing.
 */
#include "lumetra/shell/browser_args.hpp"
#include "util/trim.hpp"

namespace lumetra::shell {

namespace {

std::string trim(const std::string& text) { return std::string(util::trim(text)); }

}  // namespace

std::string browser_arguments(const std::string& old, bool software_render) {
  std::string value = old;
  if (value.find("use-fake-ui-for-media-stream") == std::string::npos)
    value = trim(value + " --use-fake-ui-for-media-stream");
  if (software_render) {
    // The short flag must come first: it is a substring of the long one, so in the reverse order
    // it would be found there and left out.
    for (const char* flag : {"--disable-gpu", "--disable-gpu-compositing"})
      if (value.find(flag) == std::string::npos) value = trim(value + " " + flag);
  }
  return value;
}

}  // namespace lumetra::shell
