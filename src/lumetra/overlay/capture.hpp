#pragma once
// The picture behind the overlay's screenshot button: the game window's own surface when it
// can be read, else the whole screen with the overlay moved out of the way for a moment;
// scaled to at most 1280 pixels wide and returned as a PNG data URL.
#include <string>
#include <utility>

#include "lumetra/overlay/target.hpp"
#include "platform/window_system.hpp"

namespace lumetra::overlay {

inline constexpr int PARK_X = -32000, PARK_Y = -32000;
inline constexpr int PARK_PAUSE_MS = 60;

// The data URL, or "" when the screen has no size. Throws std::runtime_error when the screen
// could not be read; the overlay is back in place and capturing false either way.
std::string _capture_screen(platform::WindowSystem& windows, OverlayTarget& target = overlay_target());
// The same on a connection of its own to this session's desktop; throws when there is none.
std::string _capture_screen();

// Top-left position that centres a window of w x h on the primary screen; (100, 100) when the
// screen cannot be read.
std::pair<int, int> _center_xy(platform::WindowSystem& windows, int w, int h);

}  // namespace lumetra::overlay
