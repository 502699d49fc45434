#pragma once
// Waiting for a process to end, by process id. Works for child processes (which stay
// unreaped: their owner collects the exit status) and for processes of others.
namespace lumetra::platform {

// Blocks until the process has ended. Returns false when it cannot be watched (no such
// process, no permission): callers treat that as ended too.
bool wait_for_exit(int pid);

}  // namespace lumetra::platform
