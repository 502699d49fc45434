#pragma once
// Callbacks the desktop shell registers with the server.
#include <functional>

namespace lumetra::server {

// Brings the main window to the front; replaces an earlier one.
void set_focus_main_hook(std::function<void()> hook);
// Calls the focus-main hook when one is registered, ignoring its failures.
void focus_main();

}  // namespace lumetra::server
