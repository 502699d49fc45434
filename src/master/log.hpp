#pragma once
// One line per event on standard error, each with its UTC time, whole lines never interleaved.
// Nothing that reaches here may hold a token or a password.
#include <string>
#include <string_view>

namespace lumetra::master {

void log_line(std::string_view text);
// Turns the request lines off (start-up and relay lines stay).
void set_quiet(bool quiet);
bool quiet();
// A client's address as a log line shows it: "-" unless the operator asked for addresses
// (--log-addresses). Every line that names a client's address passes it through here.
std::string client_address(const std::string& ip);
void set_log_addresses(bool on);

}  // namespace lumetra::master
