/*
 * Implements window lookup, styling, focus, hotkeys, timing and screen capture on one X11
 * connection. open_window_system installs the process-wide Xlib settings, opens the display and
 * hands it to an X11WindowSystem, which closes it at the end. Window manager features are reached
 * through properties and client messages whose atoms the constructor looks up once. When the
 * connection breaks, dead_ is set: methods that need the server then return an empty or neutral
 * result and next_event reports Quit. Hotkeys must be registered and the timer started before
 * next_event can deliver them.
 */
#include "platform/window_system.hpp"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <thread>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>
#include <X11/extensions/shape.h>

#include "util/utf8_text.hpp"

namespace lumetra::platform {

namespace {

using Clock = std::chrono::steady_clock;

// Windows vanish between two calls all the time; the failing call reports it by its result.
int ignore_x_error(Display*, XErrorEvent*) { return 0; }

// A display that goes away ends the calls on that connection, not the process.
void keep_running_on_io_error(Display*, void* dead) {
  static_cast<std::atomic<bool>*>(dead)->store(true);
}

class X11WindowSystem final : public WindowSystem {
 public:
  explicit X11WindowSystem(Display* display) : dpy_(display) {
    root_ = DefaultRootWindow(dpy_);
    // The address of dead_ is kept by Xlib and handed back to the handler, so this object must
    // stay in place while the display is open.
    XSetIOErrorExitHandler(dpy_, keep_running_on_io_error, &dead_);
    int event_base = 0, error_base = 0;
    has_xfixes_ = XFixesQueryExtension(dpy_, &event_base, &error_base);
    has_randr_ = XRRQueryExtension(dpy_, &event_base, &error_base);
    // Passing False creates atoms the server doesn't know yet, so the lookups work even before a
    // window manager has started.
    for (auto [slot, name] : {std::pair{&net_wm_name_, "_NET_WM_NAME"},
                              {&utf8_string_, "UTF8_STRING"},
                              {&net_active_window_, "_NET_ACTIVE_WINDOW"},
                              {&net_wm_pid_, "_NET_WM_PID"},
                              {&net_wm_state_, "_NET_WM_STATE"},
                              {&state_above_, "_NET_WM_STATE_ABOVE"},
                              {&state_skip_taskbar_, "_NET_WM_STATE_SKIP_TASKBAR"},
                              {&state_skip_pager_, "_NET_WM_STATE_SKIP_PAGER"},
                              {&net_wm_user_time_, "_NET_WM_USER_TIME"},
                              {&net_supporting_wm_check_, "_NET_SUPPORTING_WM_CHECK"}})
      *slot = XInternAtom(dpy_, name, False);
    // The selection name carries the screen number: screen 0 gives _NET_WM_CM_S0. A compositing
    // manager owns that selection while it runs.
    const std::string cm = "_NET_WM_CM_S" + std::to_string(DefaultScreen(dpy_));
    compositor_selection_ = XInternAtom(dpy_, cm.c_str(), False);
  }

  ~X11WindowSystem() override {
    if (hotkeys_on_) unregister_hotkeys();
    XCloseDisplay(dpy_);
  }

  WindowId find_window(const std::string& title) override {
    if (dead_) return 0;
    return find_below(root_, title, 0);
  }

  // Asks for the keyboard focus first and for the manager's active window second. The focus counts
  // at once only when it belongs to a visible override-redirect window; otherwise
  // _NET_ACTIVE_WINDOW wins, and the focused client is the last resort when that property is
  // missing or 0.
  WindowId foreground_window() override {
    if (dead_) return 0;
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(dpy_, &focus, &revert);
    // None and PointerRoot are special focus values, not windows, so they must not reach the calls
    // that follow.
    const bool focused = focus != None && focus != PointerRoot && focus != root_;
    // a window the manager leaves alone (the overlay) that has the keyboard is in front,
    // whatever the manager still records as its active window
    if (focused) {
      XWindowAttributes a;
      const WindowId client = client_of(focus);
      if (client != 0 && XGetWindowAttributes(dpy_, client, &a) && a.override_redirect &&
          a.map_state == IsViewable)
        return client;
    }
    if (auto active = window_property(root_, net_active_window_); active && *active != 0)
      return *active;
    return focused ? client_of(focus) : 0;
  }

  int window_pid(WindowId window) override {
    if (dead_ || window == 0) return 0;
    auto pid = cardinal_property(window, net_wm_pid_);
    return pid ? static_cast<int>(*pid) : 0;
  }

  // Resolves the process's exe link and lowers its ASCII letters. The result is empty when the
  // link can't be read, for example because the process has ended or belongs to another user.
  std::string proc_path(int pid) override {
    if (pid <= 0) return "";
    char buffer[4096];
    const std::string link = "/proc/" + std::to_string(pid) + "/exe";
    // readlink adds no terminator, so the string is built from the returned length.
    const ssize_t n = ::readlink(link.c_str(), buffer, sizeof buffer - 1);
    if (n <= 0) return "";
    std::string path(buffer, static_cast<std::size_t>(n));
    // The kernel adds this suffix once the program file has been removed or replaced while
    // running: "/opt/game (deleted)" becomes "/opt/game".
    constexpr std::string_view deleted = " (deleted)";
    if (path.size() > deleted.size() && path.ends_with(deleted))
      path.resize(path.size() - deleted.size());
    return util::lower_ascii(path);
  }

  bool is_window(WindowId window) override {
    if (dead_ || window == 0) return false;
    XWindowAttributes attributes;
    return XGetWindowAttributes(dpy_, window, &attributes) != 0;
  }

  void show_window(WindowId window, bool show) override {
    if (dead_ || window == 0) return;
    if (show) {
      // a user time of 0 asks the window manager not to give the window the focus on mapping
      long zero = 0;
      XChangeProperty(dpy_, window, net_wm_user_time_, XA_CARDINAL, 32, PropModeReplace,
                      reinterpret_cast<unsigned char*>(&zero), 1);
      XMapRaised(dpy_, window);
    } else {
      // Unlike a plain unmap, withdrawing also notifies the window manager with a synthetic event,
      // so it lets go of a window that was already iconified.
      XWithdrawWindow(dpy_, window, DefaultScreen(dpy_));
    }
    XFlush(dpy_);
  }

  void set_topmost(WindowId window, const std::optional<Rect>& place) override {
    if (dead_ || window == 0) return;
    set_net_state(window, state_above_, true);
    if (place) {
      // X refuses a width or height of 0 and would drop the whole move with it, hence the minimum
      // of 1.
      XMoveResizeWindow(dpy_, window, place->x, place->y,
                        static_cast<unsigned>(std::max(1, place->width)),
                        static_cast<unsigned>(std::max(1, place->height)));
    }
    XRaiseWindow(dpy_, window);
    XFlush(dpy_);
  }

  void move_topmost(WindowId window, int x, int y) override {
    if (dead_ || window == 0) return;
    XMoveWindow(dpy_, window, x, y);
    XRaiseWindow(dpy_, window);
    XFlush(dpy_);
  }

  std::optional<Rect> window_rect(WindowId window) override {
    if (dead_ || window == 0) return std::nullopt;
    XWindowAttributes a;
    if (!XGetWindowAttributes(dpy_, window, &a)) return std::nullopt;
    // The attributes give a position relative to the parent, which is often the manager's frame.
    // Translating the window's own corner (0, 0) to the root gives the true screen position.
    int x = 0, y = 0;
    Window child = 0;
    if (!XTranslateCoordinates(dpy_, window, root_, 0, 0, &x, &y, &child)) return std::nullopt;
    return Rect{x, y, a.width, a.height};
  }

  // X11 has no such style word, so this returns what set_ex_style last stored, or 0 for a window
  // it has not seen.
  std::uint32_t ex_style(WindowId window) override {
    auto it = styles_.find(window);
    return it == styles_.end() ? 0 : it->second;
  }

  // Translates style bits into X11 state and touches only what changed. The first call for a
  // window applies all three groups, even for bits that are clear, because its present X state is
  // unknown; later calls compare old and new with XOR.
  void set_ex_style(WindowId window, std::uint32_t style) override {
    if (dead_ || window == 0) return;
    const std::uint32_t old = ex_style(window);
    const bool first = !styles_.contains(window);
    styles_[window] = style;
    const auto changed = [&](std::uint32_t bit) { return first || ((old ^ style) & bit); };
    if (changed(WS_EX_TRANSPARENT)) set_click_through(window, style & WS_EX_TRANSPARENT);
    if (changed(WS_EX_TOOLWINDOW)) {
      set_net_state(window, state_skip_taskbar_, style & WS_EX_TOOLWINDOW);
      set_net_state(window, state_skip_pager_, style & WS_EX_TOOLWINDOW);
    }
    if (changed(WS_EX_NOACTIVATE)) {
      // Existing hints are read and written back so that their other fields survive; a window
      // without hints starts from a zeroed set. InputHint must be flagged or the input field is
      // ignored.
      XWMHints* hints = XGetWMHints(dpy_, window);
      XWMHints fresh{};
      XWMHints* h = hints ? hints : &fresh;
      h->flags |= InputHint;
      h->input = (style & WS_EX_NOACTIVATE) ? False : True;
      XSetWMHints(dpy_, window, h);
      if (hints) XFree(hints);
    }
    XFlush(dpy_);
  }

  // X11 has no owner windows; the taskbar and pager hints keep the window out of the lists.
  bool ensure_owner(WindowId window) override { return window != 0 && !dead_; }

  void remove_taskbar_tab(WindowId window) override {
    if (dead_ || window == 0) return;
    set_net_state(window, state_skip_taskbar_, true);
    set_net_state(window, state_skip_pager_, true);
    XFlush(dpy_);
  }

  // Picks the monitor that holds the window's centre, else the one sharing the largest area with
  // it, else the primary screen. With two monitors 1920 wide side by side, a window at x 1800 and
  // 400 wide has its centre at 2000 and belongs to the second.
  Rect monitor_rect(WindowId window) override {
    const Rect screen = primary_screen().value_or(Rect{});
    if (dead_ || window == 0) return screen;
    const auto r = window_rect(window);
    if (!r) return screen;
    const int cx = r->x + r->width / 2, cy = r->y + r->height / 2;
    std::optional<Rect> best;
    long best_area = -1;
    for (const Rect& m : monitors()) {
      if (cx >= m.x && cx < m.x + m.width && cy >= m.y && cy < m.y + m.height) return m;
      const long w = std::min(r->x + r->width, m.x + m.width) - std::max(r->x, m.x);
      const long h = std::min(r->y + r->height, m.y + m.height) - std::max(r->y, m.y);
      const long area = (w > 0 && h > 0) ? w * h : 0;
      // best_area starts at -1, so the first monitor is recorded even with no overlap; the test
      // for more than 0 after the loop then discards it.
      if (area > best_area) best_area = area, best = m;
    }
    return best && best_area > 0 ? *best : screen;
  }

  // Tries the RandR primary output first, then the first active monitor, then the whole X screen.
  // An output with no CRTC, or one whose CRTC has no mode, is switched off and falls through.
  std::optional<Rect> primary_screen() override {
    if (dead_) return std::nullopt;
    if (has_randr_) {
      const RROutput primary = XRRGetOutputPrimary(dpy_, root_);
      if (XRRScreenResources* res = XRRGetScreenResourcesCurrent(dpy_, root_)) {
        std::optional<Rect> found;
        if (primary != 0) {
          if (XRROutputInfo* out = XRRGetOutputInfo(dpy_, res, primary)) {
            if (out->crtc != 0) found = crtc_rect(res, out->crtc);
            XRRFreeOutputInfo(out);
          }
        }
        XRRFreeScreenResources(res);
        if (found && found->width > 0) return found;
      }
    }
    const int screen = DefaultScreen(dpy_);
    const auto all = monitors();
    if (!all.empty()) return all.front();
    return Rect{0, 0, DisplayWidth(dpy_, screen), DisplayHeight(dpy_, screen)};
  }

  Rect virtual_screen() override {
    if (dead_) return {};
    const int screen = DefaultScreen(dpy_);
    return Rect{0, 0, DisplayWidth(dpy_, screen), DisplayHeight(dpy_, screen)};
  }

  void register_hotkeys() override {
    if (dead_) return;
    grab_hotkeys(true);
    hotkeys_on_ = true;
  }

  void unregister_hotkeys() override {
    if (dead_) return;
    grab_hotkeys(false);
    hotkeys_on_ = false;
  }

  // The first tick comes one full interval from now. An interval of 0 or less turns the timer off
  // and lets next_event wait for X traffic alone.
  void start_timer(int interval_ms) override {
    interval_ = std::chrono::milliseconds(interval_ms);
    next_tick_ = Clock::now() + interval_;
  }

  // Blocks until a hotkey or a timer tick is due or the connection is lost. Queued X events are
  // drained before the clock is looked at, so a waiting hotkey goes ahead of a due tick. The ids
  // are 1 for T and 2 for R.
  WindowEvent next_event() override {
    const int fd = ConnectionNumber(dpy_);
    while (!dead_) {
      // XPending also flushes requests still buffered, and it must run before poll: events Xlib
      // has already read no longer make the socket readable.
      while (XPending(dpy_) > 0 && !dead_) {
        XEvent event;
        XNextEvent(dpy_, &event);
        if (event.type != KeyPress) continue;
        if (event.xkey.keycode == key_t_) return {WindowEvent::Hotkey, 1};
        if (event.xkey.keycode == key_r_) return {WindowEvent::Hotkey, 2};
      }
      if (interval_.count() <= 0) {
        pollfd p{fd, POLLIN, 0};
        ::poll(&p, 1, -1);
        continue;
      }
      const auto now = Clock::now();
      if (now >= next_tick_) {
        // Ticks keep their rhythm after a small delay but missed ones are not replayed. With an
        // interval of 100 and a tick due at 1000, waking at 1030 sets the next to 1100, while
        // waking at 1350 sets it to 1450.
        next_tick_ += interval_;
        if (next_tick_ <= now) next_tick_ = now + interval_;
        return {WindowEvent::Timer, 1};
      }
      // The cast rounds down, so 1 ms is added below: 2.7 ms left becomes a wait of 3. Without it
      // the last fraction would be spent polling with a timeout of 0.
      const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next_tick_ - now);
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(wait.count()) + 1) > 0 && (p.revents & (POLLHUP | POLLERR)))
        dead_ = true;
    }
    return {WindowEvent::Quit, 0};
  }

  void pause_ms(int ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

  void force_foreground(WindowId window) override {
    if (dead_ || window == 0 || window == foreground_window()) return;
    activate(window);
  }

  void restore_and_raise(WindowId window) override {
    if (dead_ || window == 0) return;
    // The window has to be mapped before activation, since X refuses the focus to one that isn't
    // viewable.
    XMapRaised(dpy_, window);
    activate(window);
  }

  std::optional<Frame> capture_window(WindowId window) override {
    if (dead_ || window == 0) return std::nullopt;
    XWindowAttributes a;
    if (!XGetWindowAttributes(dpy_, window, &a) || a.map_state != IsViewable) return std::nullopt;
    // only the part that lies on the screen can be read
    const auto r = window_rect(window);
    const Rect screen = virtual_screen();
    if (!r) return std::nullopt;
    // These are window coordinates, clipped to the screen. On a screen 1920 wide, a window at x
    // -100 and 800 wide gives left 100 and right 800, so 700 columns are read. Asking XGetImage
    // for pixels off the screen would fail the whole capture.
    const int left = std::max(0, screen.x - r->x), top = std::max(0, screen.y - r->y);
    const int right = std::min(a.width, screen.x + screen.width - r->x);
    const int bottom = std::min(a.height, screen.y + screen.height - r->y);
    if (right - left <= 0 || bottom - top <= 0) return std::nullopt;
    return read_pixels(window, left, top, right - left, bottom - top);
  }

  std::optional<Frame> capture_screen() override {
    if (dead_) return std::nullopt;
    const Rect screen = virtual_screen();
    if (screen.width <= 0 || screen.height <= 0) return std::nullopt;
    return read_pixels(root_, 0, 0, screen.width, screen.height);
  }

  // Without a compositor windows are drawn straight onto the screen, so reading one also picks up
  // whatever covers it. set_click_through relies on the same answer.
  bool window_capture_sees_overlaps() override {
    return dead_ || XGetSelectionOwner(dpy_, compositor_selection_) == None;
  }

 private:
  Display* dpy_;
  Window root_ = 0;
  // Set by the I/O error handler or by next_event on a hang-up, and never cleared.
  std::atomic<bool> dead_{false};
  bool has_xfixes_ = false, has_randr_ = false, hotkeys_on_ = false;
  Atom net_wm_name_ = 0, utf8_string_ = 0, net_active_window_ = 0, net_wm_pid_ = 0;
  Atom net_wm_state_ = 0, state_above_ = 0, state_skip_taskbar_ = 0, state_skip_pager_ = 0;
  Atom net_wm_user_time_ = 0, net_supporting_wm_check_ = 0, compositor_selection_ = 0;
  // Keycodes filled in by grab_hotkeys. Real keycodes start at 8, so 0 matches no key press.
  unsigned key_t_ = 0, key_r_ = 0;
  std::map<WindowId, std::uint32_t> styles_;
  std::chrono::milliseconds interval_{0};
  Clock::time_point next_tick_{};

  std::optional<std::string> text_property(Window window, Atom property, Atom type) {
    Atom actual = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    // The length counts units of 4 bytes, so at most 4096 bytes of text are fetched and a longer
    // value is cut.
    if (XGetWindowProperty(dpy_, window, property, 0, 1024, False, type, &actual, &format,
                           &count, &after, &data) != Success)
      return std::nullopt;
    std::optional<std::string> out;
    if (data && actual != None && format == 8) out = std::string(reinterpret_cast<char*>(data), count);
    if (data) XFree(data);
    return out;
  }

  // Reads a single 32-bit value, and gives nothing when the property is missing, empty or of
  // another type.
  std::optional<unsigned long> long_property(Window window, Atom property, Atom type) {
    Atom actual = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(dpy_, window, property, 0, 1, False, type, &actual, &format, &count,
                           &after, &data) != Success)
      return std::nullopt;
    std::optional<unsigned long> out;
    // Xlib hands out 32-bit items as C longs, which take 8 bytes each on 64-bit Linux, so reading
    // them as a 32-bit type would be wrong.
    if (data && format == 32 && count == 1) out = *reinterpret_cast<unsigned long*>(data);
    if (data) XFree(data);
    return out;
  }

  std::optional<unsigned long> window_property(Window window, Atom property) {
    return long_property(window, property, XA_WINDOW);
  }
  std::optional<unsigned long> cardinal_property(Window window, Atom property) {
    return long_property(window, property, XA_CARDINAL);
  }

  // Prefers the UTF-8 title and falls back to the older WM_NAME, which is accepted in whatever
  // type the client stored it.
  std::optional<std::string> title_of(Window window) {
    if (auto name = text_property(window, net_wm_name_, utf8_string_)) return name;
    return text_property(window, XA_WM_NAME, AnyPropertyType);
  }

  // Compares titles exactly and checks all children of a window before going deeper. The descent
  // is needed because many window managers wrap a client in a frame of their own. Depth 0 to 4
  // covers five levels below the root; a window that vanishes meanwhile just ends its branch.
  WindowId find_below(Window parent, const std::string& title, int depth) {
    if (depth > 4) return 0;
    Window root = 0, up = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(dpy_, parent, &root, &up, &children, &count)) return 0;
    WindowId found = 0;
    // the newest windows are last in the stacking order
    for (unsigned i = count; i-- > 0 && found == 0;) {
      if (auto name = title_of(children[i]); name && *name == title) found = children[i];
    }
    for (unsigned i = count; i-- > 0 && found == 0;) found = find_below(children[i], title, depth + 1);
    if (children) XFree(children);
    return found;
  }

  // The client window that holds the focus window (focus may sit on a child of it).
  WindowId client_of(Window window) {
    // Climbs from the focus window towards the root and stops at the first window with a process
    // id or a title. Eight steps bound the climb; reaching the root or running out of steps gives
    // 0.
    for (int i = 0; i < 8 && window != 0 && window != root_; ++i) {
      if (cardinal_property(window, net_wm_pid_) || title_of(window)) return window;
      Window root = 0, up = 0;
      Window* children = nullptr;
      unsigned count = 0;
      if (!XQueryTree(dpy_, window, &root, &up, &children, &count)) return 0;
      if (children) XFree(children);
      window = up;
    }
    return 0;
  }

  // Changes one window state in two ways: a mapped window's manager is asked by client message,
  // and the property itself is rewritten unless it already agrees. An unmapped window gets the
  // property alone. Up to 64 existing states are read, so the others are kept when the list is
  // written back.
  void set_net_state(Window window, Atom state, bool on) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(dpy_, window, &a)) return;
    if (a.map_state != IsUnmapped) {
      XEvent e{};
      e.xclient.type = ClientMessage;
      e.xclient.window = window;
      e.xclient.message_type = net_wm_state_;
      e.xclient.format = 32;
      e.xclient.data.l[0] = on ? 1 : 0;  // _NET_WM_STATE_ADD / _REMOVE
      e.xclient.data.l[1] = static_cast<long>(state);
      e.xclient.data.l[3] = 2;  // from a pager-like tool: honoured at once
      XSendEvent(dpy_, root_, False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
    }
    // a withdrawn window carries its wishes in the property, read by the manager on mapping;
    // without a window manager the property is all there is
    std::vector<Atom> states;
    Atom actual = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(dpy_, window, net_wm_state_, 0, 64, False, XA_ATOM, &actual, &format,
                           &count, &after, &data) == Success && data) {
      if (format == 32) {
        const auto* atoms = reinterpret_cast<Atom*>(data);
        states.assign(atoms, atoms + count);
      }
      XFree(data);
    }
    const bool has = std::find(states.begin(), states.end(), state) != states.end();
    if (on == has) return;
    if (on)
      states.push_back(state);
    else
      states.erase(std::remove(states.begin(), states.end(), state), states.end());
    XChangeProperty(dpy_, window, net_wm_state_, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(states.data()), static_cast<int>(states.size()));
  }

  // An empty input region lets the pointer reach the windows below while this one can stay
  // visible. It needs XFixes; without the extension the window is left as it is.
  void set_click_through(Window window, bool through) {
    if (!has_xfixes_) return;
    if (through) {
      XserverRegion empty = XFixesCreateRegion(dpy_, nullptr, 0);
      XFixesSetWindowShapeRegion(dpy_, window, ShapeInput, 0, 0, empty);
      // without a compositor nothing shows through a window, so an idle overlay would hide
      // the game: it gives up its whole surface until it is used
      if (window_capture_sees_overlaps())
        XFixesSetWindowShapeRegion(dpy_, window, ShapeBounding, 0, 0, empty);
      XFixesDestroyRegion(dpy_, empty);
    } else {
      // None removes the custom shape and restores the full window, which is different from
      // setting an empty region. Both shapes are reset because the compositor may have come or
      // gone since they were set.
      XFixesSetWindowShapeRegion(dpy_, window, ShapeInput, 0, 0, None);
      XFixesSetWindowShapeRegion(dpy_, window, ShapeBounding, 0, 0, None);
    }
  }

  // Grabs or releases Shift+T and Shift+R on the root window, so they arrive whichever window has
  // the focus. A grab matches its modifiers exactly, so each key needs four: plain, Caps Lock, Num
  // Lock and both.
  void grab_hotkeys(bool grab) {
    key_t_ = XKeysymToKeycode(dpy_, 't');
    key_r_ = XKeysymToKeycode(dpy_, 'r');
    // the same keys with Caps Lock and Num Lock on
    for (unsigned key : {key_t_, key_r_}) {
      // Keycode 0 means the layout lacks the key. It must be skipped because XGrabKey takes 0 as
      // AnyKey and would grab every key pressed with Shift.
      if (key == 0) continue;
      for (unsigned extra : {0u, unsigned(LockMask), unsigned(Mod2Mask), unsigned(LockMask | Mod2Mask)}) {
        if (grab)
          XGrabKey(dpy_, static_cast<int>(key), ShiftMask | extra, root_, False, GrabModeAsync,
                   GrabModeAsync);
        else
          XUngrabKey(dpy_, static_cast<int>(key), ShiftMask | extra, root_);
      }
    }
    XFlush(dpy_);
  }

  // Asks the window manager to activate the window when one is running and looks after it.
  // Override-redirect windows are outside its control, and without a manager nobody would act on
  // the message, so those cases raise the window and set the focus directly.
  void activate(Window window) {
    XWindowAttributes a;
    const bool unmanaged_window = XGetWindowAttributes(dpy_, window, &a) && a.override_redirect;
    // A compliant manager keeps _NET_SUPPORTING_WM_CHECK on the root window, so a nonzero value
    // there shows that one is present.
    const bool managed = !unmanaged_window &&
                         window_property(root_, net_supporting_wm_check_).value_or(0) != 0;
    if (managed) {
      XEvent e{};
      e.xclient.type = ClientMessage;
      e.xclient.window = window;
      e.xclient.message_type = net_active_window_;
      e.xclient.format = 32;
      e.xclient.data.l[0] = 2;  // source: a pager-like tool, so the manager obeys
      e.xclient.data.l[1] = CurrentTime;
      XSendEvent(dpy_, root_, False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
    } else {
      XRaiseWindow(dpy_, window);
      XSetInputFocus(dpy_, window, RevertToParent, CurrentTime);
    }
    XFlush(dpy_);
  }

  // Lists the active CRTC areas; empty without RandR, which sends callers to their whole-screen
  // fallback.
  std::vector<Rect> monitors() {
    std::vector<Rect> out;
    if (!has_randr_) return out;
    XRRScreenResources* res = XRRGetScreenResourcesCurrent(dpy_, root_);
    if (!res) return out;
    for (int i = 0; i < res->ncrtc; ++i) {
      if (auto r = crtc_rect(res, res->crtcs[i]); r && r->width > 0 && r->height > 0) out.push_back(*r);
    }
    XRRFreeScreenResources(res);
    return out;
  }

  std::optional<Rect> crtc_rect(XRRScreenResources* res, RRCrtc crtc) {
    XRRCrtcInfo* info = XRRGetCrtcInfo(dpy_, res, crtc);
    if (!info) return std::nullopt;
    std::optional<Rect> r;
    if (info->mode != None)
      r = Rect{info->x, info->y, static_cast<int>(info->width), static_cast<int>(info->height)};
    XRRFreeCrtcInfo(info);
    return r;
  }

  // Returns rows packed without padding, 4 bytes per pixel in the order blue, green, red and one
  // filler byte. The caller must pass an area that is on the screen; a refused read gives nothing.
  std::optional<Frame> read_pixels(Window window, int x, int y, int width, int height) {
    XImage* image = XGetImage(dpy_, window, x, y, static_cast<unsigned>(width),
                              static_cast<unsigned>(height), AllPlanes, ZPixmap);
    if (!image) return std::nullopt;
    Frame frame;
    frame.width = width;
    frame.height = height;
    frame.pixels.resize(static_cast<std::size_t>(width) * height * 4);
    // A little-endian image with these masks already has the bytes in the frame's order, so its
    // rows can be copied whole. They are copied one at a time because bytes_per_line may include
    // padding.
    const bool direct = image->bits_per_pixel == 32 && image->byte_order == LSBFirst &&
                        image->red_mask == 0xff0000 && image->green_mask == 0xff00 &&
                        image->blue_mask == 0xff;
    for (int row = 0; row < height; ++row) {
      std::uint8_t* out = frame.pixels.data() + static_cast<std::size_t>(row) * width * 4;
      if (direct) {
        std::memcpy(out, image->data + static_cast<std::size_t>(row) * image->bytes_per_line,
                    static_cast<std::size_t>(width) * 4);
        continue;
      }
      for (int col = 0; col < width; ++col) {
        const unsigned long p = XGetPixel(image, col, row);
        // Moves a channel down to bit 0 and stretches it to 0..255. For mask 0xf800 the shift is
        // 11 and max is 31, so a value of 16 becomes 16 * 255 / 31 = 131.
        const auto channel = [p](unsigned long mask) -> std::uint8_t {
          if (mask == 0) return 0;
          int shift = 0;
          while (!((mask >> shift) & 1)) ++shift;
          const unsigned long max = mask >> shift;
          return static_cast<std::uint8_t>(((p & mask) >> shift) * 255 / max);
        };
        out[col * 4] = channel(image->blue_mask);
        out[col * 4 + 1] = channel(image->green_mask);
        out[col * 4 + 2] = channel(image->red_mask);
        out[col * 4 + 3] = 0;
      }
    }
    XDestroyImage(image);
    return frame;
  }
};

}  // namespace

// Returns null when no display can be opened. Each call opens a connection of its own, owned by
// the returned object.
std::unique_ptr<WindowSystem> open_window_system() {
  // The statics make both settings run once per process, ahead of the XOpenDisplay below. The
  // error handler matters because Xlib's default one ends the process on the first failed request.
  static const bool threads = XInitThreads() != 0;
  (void)threads;
  static const auto handler = XSetErrorHandler(ignore_x_error);
  (void)handler;
  Display* display = XOpenDisplay(nullptr);
  if (!display) return nullptr;
  return std::make_unique<X11WindowSystem>(display);
}

// A set DISPLAY doesn't prove that a server answers, so a trial connection is opened and closed
// again. An empty value counts as unset.
bool display_available() {
  const char* name = std::getenv("DISPLAY");
  if (!name || !*name) return false;
  Display* display = XOpenDisplay(nullptr);
  if (!display) return false;
  XCloseDisplay(display);
  return true;
}

}  // namespace lumetra::platform
