#pragma once
// Running a program with administrator rights, the user approving the system's own prompt:
// the Windows security prompt (ShellExecuteExW with "runas"), or polkit's authentication
// dialog through pkexec on Linux.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace lumetra::platform {

// What a still-running program reports when the wait ends first (Windows' STILL_ACTIVE).
inline constexpr std::int64_t STILL_RUNNING = 259;

// Runs program with args elevated, in the program's folder, and waits at most timeout_s
// seconds. Answers the program's exit code (an unsigned 32-bit value on Windows), STILL_RUNNING
// when it outlasted the wait, or -1 when it did not start: the user declined the prompt, or
// the system refused to start it. Throws std::runtime_error when the system has no way to
// elevate at all (no pkexec).
using ElevatedRunner = std::function<std::int64_t(
    const std::filesystem::path& program, const std::vector<std::string>& args, int timeout_s)>;

// The system's runner.
std::int64_t run_elevated_wait(const std::filesystem::path& program,
                               const std::vector<std::string>& args, int timeout_s = 600);

}  // namespace lumetra::platform
