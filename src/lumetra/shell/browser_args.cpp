#include "lumetra/shell/browser_args.hpp"

namespace lumetra::shell {

namespace {

std::string trim(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r\n\f\v");
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t\r\n\f\v") - first + 1);
}

}  // namespace

std::string browser_arguments(const std::string& old, bool software_render) {
  std::string value = old;
  if (value.find("use-fake-ui-for-media-stream") == std::string::npos)
    value = trim(value + " --use-fake-ui-for-media-stream");
  if (software_render) {
    for (const char* flag : {"--disable-gpu", "--disable-gpu-compositing"})
      if (value.find(flag) == std::string::npos) value = trim(value + " " + flag);
  }
  return value;
}

}  // namespace lumetra::shell
