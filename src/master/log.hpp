#pragma once
// One line per event on standard error, each with its UTC time, whole lines never interleaved.
// Nothing that reaches here may hold a token or a password.
#include <string_view>

namespace lumetra::master {

void log_line(std::string_view text);
// Turns the request lines off (start-up and relay lines stay).
void set_quiet(bool quiet);
bool quiet();

}  // namespace lumetra::master
