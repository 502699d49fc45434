/*
 * Takes a picture of the game window, or of the whole screen when there is no such window or no
 * usable picture of it, and returns it as a PNG data URL. Where the overlay would show in the
 * picture, the read runs while the overlay is parked off screen. The capturing flag in the shared
 * target is set for that time, and the controller's tick skips its regular placing of the overlay
 * while it is set.
 */
#include "lumetra/overlay/capture.hpp"

#include <algorithm>
#include <optional>
#include <stdexcept>

#include "util/png.hpp"

namespace lumetra::overlay {

using platform::Frame;
using platform::Rect;
using platform::WindowId;

namespace {

// Runs read with the overlay parked off screen; puts it back and clears capturing whatever
// happens.
template <class Read>
std::optional<Frame> with_overlay_parked(platform::WindowSystem& ws, OverlayTarget& target, Read read) {
  const WindowId overlay = target.overlay;
  std::optional<Rect> was;
  bool parked = false;
  // Puts the window back before clearing the flag, so the controller doesn't start placing it
  // again halfway through.
  const auto restore = [&] {
    if (was) ws.set_topmost(overlay, was);
    if (parked) target.capturing = false;
  };
  try {
    if (overlay != 0 && ws.is_window(overlay)) {
      // Set before the move; otherwise a tick in between could bring the overlay back into the
      // picture.
      target.capturing = true;
      parked = true;
      was = ws.window_rect(overlay);
      ws.move_topmost(overlay, PARK_X, PARK_Y);
      ws.pause_ms(PARK_PAUSE_MS);
    }
    auto frame = read();
    restore();
    return frame;
  } catch (...) {
    restore();
    throw;
  }
}

std::string to_url(const Frame& frame) {
  return util::png_data_url(frame.pixels, frame.width, frame.height);
}

}  // namespace

std::string _capture_screen(platform::WindowSystem& ws, OverlayTarget& target) {
  const WindowId game = target.hwnd;
  if (game != 0 && ws.is_window(game)) {
    // where a window's pixels include what lies over it, the overlay must go first; no
    // picture of the window means the whole screen instead
    const std::optional<Frame> frame =
        ws.window_capture_sees_overlaps()
            ? with_overlay_parked(ws, target, [&] { return ws.capture_window(game); })
            : ws.capture_window(game);
    // A picture without width or height counts as none and falls through to the whole screen.
    if (frame && frame->width > 0 && frame->height > 0) return to_url(*frame);
  }
  const Rect screen = ws.virtual_screen();
  if (screen.width <= 0 || screen.height <= 0) {
    with_overlay_parked(ws, target, [] { return std::optional<Frame>{}; });
    return "";
  }
  // A picture of the screen holds whatever lies on top, so here the overlay is parked whatever the
  // platform says about window captures.
  const auto frame = with_overlay_parked(ws, target, [&] { return ws.capture_screen(); });
  if (!frame) throw std::runtime_error("the screen could not be read");
  return to_url(*frame);
}

std::string _capture_screen() {
  auto ws = platform::open_window_system();
  if (!ws) throw std::runtime_error("no display to capture");
  return _capture_screen(*ws, overlay_target());
}

// A window larger than the screen starts at 0 instead of a negative position: 1280 x 1200 on a
// 1920 x 1080 screen gives (320, 0).
std::pair<int, int> _center_xy(platform::WindowSystem& ws, int w, int h) {
  const auto screen = ws.primary_screen();
  if (!screen) return {100, 100};
  return {std::max(0, (screen->width - w) / 2), std::max(0, (screen->height - h) / 2)};
}

}  // namespace lumetra::overlay
