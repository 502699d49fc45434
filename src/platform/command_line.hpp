#pragma once
// Joining an argument list into one Windows command line.
#include <string>
#include <vector>

namespace lumetra::platform {

// The Microsoft C runtime's rules: an argument that is empty or holds a blank or tab is put in
// double quotes; a double quote inside an argument gets a backslash; backslashes right before a
// double quote, or before the closing quote, are doubled. Other backslashes stay as they are.
std::string windows_command_line(const std::vector<std::string>& args);

}  // namespace lumetra::platform
