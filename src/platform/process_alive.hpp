#pragma once
// Whether a process id names a running process.
namespace lumetra::platform {

// True when a process with this id runs (also one of another user); false when none does.
// An id may be reused, so true only means that some process has it now.
bool process_alive(int pid);

}  // namespace lumetra::platform
