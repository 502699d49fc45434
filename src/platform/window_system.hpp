#pragma once
// The desktop's windows as the overlay controller and the screen capture see them: finding
// windows by title, the foreground window and its process, showing, stacking and styling the
// overlay, thread hot keys with a tick timer, monitor rectangles and pixel capture.
//
// One WindowSystem serves one thread (its hot keys and timer belong to that thread); other
// threads open their own. Windows: user32, gdi32 and the shell's taskbar list. Linux: X11
// (EWMH properties, XGrabKey on the root window, XFixes input regions, XRandR, XGetImage).
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lumetra::platform {

// A top-level window; 0 is no window.
using WindowId = std::uint64_t;

struct Rect {
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const Rect&) const = default;
};

// Extended window style bits, with Windows' own values. On X11 they stand for: TRANSPARENT =
// an empty input region (clicks fall through), TOOLWINDOW = no taskbar or pager entry,
// NOACTIVATE = the window manager never gives it the keyboard; the other two have no meaning.
inline constexpr std::uint32_t WS_EX_TRANSPARENT = 0x20;
inline constexpr std::uint32_t WS_EX_TOOLWINDOW = 0x80;
inline constexpr std::uint32_t WS_EX_APPWINDOW = 0x40000;
inline constexpr std::uint32_t WS_EX_LAYERED = 0x80000;
inline constexpr std::uint32_t WS_EX_NOACTIVATE = 0x8000000;

// Pixels read from the screen: width x height x 4 bytes, rows top-down, each pixel blue,
// green, red and an unused byte.
struct Frame {
  int width = 0, height = 0;
  std::vector<std::uint8_t> pixels;
};

// What the thread's message loop hands over next.
struct WindowEvent {
  enum Kind { Timer, Hotkey, Quit } kind = Quit;
  int id = 0;  // the hot key's id
};

class WindowSystem {
 public:
  virtual ~WindowSystem() = default;

  // A top-level window with exactly this title, hidden ones included; 0 when none.
  virtual WindowId find_window(const std::string& title) = 0;
  // The window that has the keyboard focus; 0 when none.
  virtual WindowId foreground_window() = 0;
  // The process that owns the window; 0 when unknown.
  virtual int window_pid(WindowId window) = 0;
  // The full path of a process's image in lower case; empty for pid 0, a process that cannot
  // be read or a failed query.
  virtual std::string proc_path(int pid) = 0;
  virtual bool is_window(WindowId window) = 0;

  // Shows the window without giving it the focus, or hides it.
  virtual void show_window(WindowId window, bool show) = 0;
  // Keeps the window above all others; with a rectangle also moves and sizes it there.
  virtual void set_topmost(WindowId window, const std::optional<Rect>& place) = 0;
  // Moves the window (its size kept), keeping it above all others.
  virtual void move_topmost(WindowId window, int x, int y) = 0;
  // The window's outer rectangle on the virtual screen.
  virtual std::optional<Rect> window_rect(WindowId window) = 0;
  virtual std::uint32_t ex_style(WindowId window) = 0;
  virtual void set_ex_style(WindowId window, std::uint32_t style) = 0;
  // Gives the window a hidden owner (created once per WindowSystem) so that it stays out of
  // the task switcher; false when that failed.
  virtual bool ensure_owner(WindowId window) = 0;
  // Removes the window's taskbar button (best effort).
  virtual void remove_taskbar_tab(WindowId window) = 0;
  // The whole monitor the window is on, taskbar area included; for window 0 or a failed
  // query, 0, 0 and the primary screen's size.
  virtual Rect monitor_rect(WindowId window) = 0;
  // Width and height of the primary screen; nullopt when unknown.
  virtual std::optional<Rect> primary_screen() = 0;
  // The rectangle covering every monitor.
  virtual Rect virtual_screen() = 0;

  // Shift+T (id 1) and Shift+R (id 2) for this thread.
  virtual void register_hotkeys() = 0;
  virtual void unregister_hotkeys() = 0;
  // Starts the thread's repeating tick.
  virtual void start_timer(int interval_ms) = 0;
  // Blocks until the next tick, hot key or the end of the loop.
  virtual WindowEvent next_event() = 0;
  virtual void pause_ms(int ms) = 0;

  // Makes the window the foreground window (best effort; nothing for 0 or when it already is).
  virtual void force_foreground(WindowId window) = 0;
  // Restores the window, makes it the foreground window and brings it to the top.
  virtual void restore_and_raise(WindowId window) = 0;

  // The window's own pixels (client area); nullopt when it cannot be read.
  virtual std::optional<Frame> capture_window(WindowId window) = 0;
  // The pixels of the whole virtual screen; nullopt when they cannot be read.
  virtual std::optional<Frame> capture_screen() = 0;
  // True when a window's capture shows whatever lies over it (X11 without a compositor), so
  // windows above it must be moved away first.
  virtual bool window_capture_sees_overlaps() = 0;
};

// The desktop of this session; null when there is none (no display, or it cannot be opened).
std::unique_ptr<WindowSystem> open_window_system();

// Whether this session has a desktop to show windows on, without opening a connection for
// long.
bool display_available();

}  // namespace lumetra::platform
