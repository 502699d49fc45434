#pragma once
// Handing an address to the desktop, as a double click on a link would.
#include <string>

namespace lumetra::platform {

// Opens the address with the desktop's handler (xdg-open; for "steam://" addresses the Steam
// client itself when xdg-open is missing; on Windows the shell's "open"). Empty on success,
// else the reason in one line.
// Waits only briefly, to catch an opener that refuses at once.
std::string open_url(const std::string& url);

}  // namespace lumetra::platform
