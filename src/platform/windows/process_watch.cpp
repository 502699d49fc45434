#include "platform/process_watch.hpp"

#include "platform/process.hpp"
#include "platform/windows/wide.hpp"

namespace lumetra::platform {

bool wait_for_exit(int pid) {
  if (pid <= 0) return false;
  // a child of ours has a reaper that closes its handle once it ends, after which the id may
  // go to a stranger: its own handle is the safe thing to wait on
  if (auto child = find_child(pid)) {
    child->wait();
    return true;
  }
  // an open handle keeps the id from being reused, so the wait is for this process only
  win::Handle process(::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid)));
  if (!process) return false;
  return ::WaitForSingleObject(process.get(), INFINITE) == WAIT_OBJECT_0;
}

}  // namespace lumetra::platform
