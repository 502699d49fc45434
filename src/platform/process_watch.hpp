#pragma once
// Waiting for a process to end, by process id. Works for children started by spawn (waited on
// through their handle), other unreaped children, and processes of others.
namespace lumetra::platform {

// Blocks until the process has ended. Returns false when it cannot be watched (no such
// process, no permission): callers treat that as ended too.
bool wait_for_exit(int pid);

}  // namespace lumetra::platform
