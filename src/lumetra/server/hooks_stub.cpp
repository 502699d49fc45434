// Temporary stand-in until the server core's hooks land.
#include <memory>
#include <mutex>

#include "lumetra/server/hooks.hpp"

namespace lumetra::server {

namespace {
std::mutex hook_mutex;
std::function<void()> focus_hook;
}  // namespace

void set_focus_main_hook(std::function<void()> hook) {
  std::lock_guard lock(hook_mutex);
  focus_hook = std::move(hook);
}

void focus_main() {
  std::function<void()> hook;
  {
    std::lock_guard lock(hook_mutex);
    hook = focus_hook;
  }
  if (!hook) return;
  try {
    hook();
  } catch (...) {
  }
}

}  // namespace lumetra::server
