#pragma once
// What the overlay controller and the screen capture share: the game window last in front,
// the overlay's window and whether a capture has moved the overlay away. Each field is read
// and written whole.
#include <atomic>

#include "platform/window_system.hpp"

namespace lumetra::overlay {

struct OverlayTarget {
  std::atomic<platform::WindowId> hwnd{0};     // the controller's last game window, 0 for none
  std::atomic<platform::WindowId> overlay{0};  // the overlay window, 0 until found
  std::atomic<bool> capturing{false};          // the capture has parked the overlay
};

// The process's record.
OverlayTarget& overlay_target();

}  // namespace lumetra::overlay
