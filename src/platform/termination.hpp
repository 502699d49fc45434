#pragma once
// The user's request to end a console program: Ctrl-C, a termination signal, on Windows also
// Ctrl-Break and closing the console window.
#include <functional>

namespace lumetra::platform {

// From now on such a request calls handler (once, on a thread that is not one of the
// program's workers) instead of ending the process. Call it before starting other threads, so
// that none of them is interrupted by the request.
void on_termination_request(std::function<void()> handler);

}  // namespace lumetra::platform
