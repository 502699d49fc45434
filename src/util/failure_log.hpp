#pragma once
// The one way a part of the program reports a failure it cannot hand back to a caller: a line
// "[part] what happened: why" on standard error, whole lines never interleaved between threads.
// A catch-all belongs only where a thread or an event loop would otherwise end; it logs here.
#include <string>
#include <string_view>

namespace lumetra::util {

void log_failure(std::string_view part, std::string_view what);

// Why the exception being handled was thrown: its what() when it is a std::exception,
// "unknown failure" otherwise. Only valid inside a catch block.
std::string current_failure();

// log_failure(part, what + ": " + current_failure()), for a catch-all at a boundary.
void log_current_failure(std::string_view part, std::string_view what);

}  // namespace lumetra::util
