#pragma once
// The primary display as the system reports it.

namespace lumetra::platform {

// The primary display's refresh rate in hertz as the system reports it; 0 when it cannot tell.
int primary_refresh_rate();
// The primary display's size in physical pixels; false when it cannot tell.
bool primary_screen_size(int& width, int& height);

}  // namespace lumetra::platform
