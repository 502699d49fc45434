// Interim hook storage until the server core's hooks are in.
#include <mutex>

#include "lumetra/server/pick_exe_hook.hpp"

namespace lumetra::server {
namespace {
std::mutex hook_mutex;
PickExeHook current;
}  // namespace

void set_pick_exe_hook(PickExeHook hook) {
  std::lock_guard lock(hook_mutex);
  current = std::move(hook);
}

PickExeHook pick_exe_hook() {
  std::lock_guard lock(hook_mutex);
  return current;
}

}  // namespace lumetra::server
