#include "platform/shell.hpp"

#include <chrono>

#include "platform/exe_search.hpp"
#include "platform/process.hpp"

namespace lumetra::platform {

namespace {

std::optional<std::filesystem::path> opener_for(const std::string& url) {
  if (auto xdg = find_on_path("xdg-open")) return xdg;
  if (url.rfind("steam://", 0) == 0) return find_on_path("steam");
  return std::nullopt;
}

}  // namespace

std::string open_url(const std::string& url) {
  const auto opener = opener_for(url);
  if (!opener) return "no program to open the address (xdg-open) was found";
  auto started = spawn({opener->string(), url}, "/");
  if (!started.process) return started.error;
  // an opener without a handler gives up within moments; one that found a handler may keep
  // running as long as the handler does, which is success
  if (started.process->wait_for(std::chrono::milliseconds(1500))) {
    const int code = *started.process->exit_code();
    if (code != 0)
      return opener->filename().string() + " failed with exit code " + std::to_string(code);
  }
  return "";
}

}  // namespace lumetra::platform
