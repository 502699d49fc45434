/*
 * Answers window-system queries from plain public containers that a test fills in and reads back.
 * Calls that show, place, restyle or raise a window update its entry if there is one and append a
 * line to the log, even for an id that has no entry. Queries read the same containers, so a change
 * made in one call is seen by the next. Before answering, several of them look up their own name
 * in a set of failures, which lets a test break one query and leave the others working.
 */
#pragma once
// A desktop in memory for the overlay controller and the screen capture: windows with titles,
// owning processes, rectangles and style bits, a foreground window, monitors and pictures.
// Every operation that changes something is written to a log ("show 2", "place 2 0,0 1920x1080",
// "hotkeys on") so that a test can see what a tick did; pauses are recorded, never slept.
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/window_system.hpp"

namespace lumetra::fakes {

using platform::Frame;
using platform::Rect;
using platform::WindowId;

class SimulatedDesktop : public platform::WindowSystem {
 public:
  struct Win {
    std::string title;
    int pid = 0;
    Rect rect{0, 0, 800, 600};
    bool shown = true;
    std::uint32_t style = 0;
    std::optional<Frame> picture;  // what capture_window reads; nullopt: the capture fails
  };

  std::map<WindowId, Win> windows;
  std::map<int, std::string> processes;  // pid -> image path as the system reports it
  WindowId foreground = 0;
  std::vector<Rect> monitors{{0, 0, 1920, 1080}};
  std::optional<Frame> screen;  // what capture_screen reads; nullopt: the capture fails
  bool sees_overlaps = false;
  bool hotkeys = false;
  std::deque<platform::WindowEvent> events;  // next_event hands these out, then Quit
  std::vector<std::string> log;
  std::vector<int> pauses;
  int timer_ms = 0;
  // called inside capture_screen / capture_window, e.g. to look at the overlay meanwhile
  std::function<void()> during_capture;
  // a query that throws, to show that failures are contained
  std::set<std::string> failing;

  // Adding an id that already exists replaces the whole window, so its rectangle, style and
  // picture return to the defaults. A path is stored only when both pid and exe are given; a
  // second window of the same process can therefore omit exe and keep the path already known.
  WindowId add(WindowId id, std::string title, int pid = 0, std::string exe = {}) {
    Win w;
    w.title = std::move(title);
    w.pid = pid;
    windows[id] = std::move(w);
    if (pid && !exe.empty()) processes[pid] = std::move(exe);
    return id;
  }
  // Closing the foreground window leaves 0 as the foreground. The process entry stays, so
  // proc_path still answers for its pid.
  void close(WindowId id) {
    windows.erase(id);
    if (foreground == id) foreground = 0;
  }
  // Joins the lines with "; " and empties the log, so each call returns only what happened since
  // the previous one, such as "show 2; focus 2".
  std::string take_log() {
    std::string out;
    for (const auto& line : log) out += (out.empty() ? "" : "; ") + line;
    log.clear();
    return out;
  }

  WindowId find_window(const std::string& title) override {
    check("find_window");
    // The title must match exactly. The map is ordered by id, so among equal titles the lowest id
    // wins.
    for (const auto& [id, w] : windows)
      if (w.title == title) return id;
    return 0;
  }
  WindowId foreground_window() override {
    check("foreground_window");
    return foreground;
  }
  int window_pid(WindowId window) override {
    auto it = windows.find(window);
    return it == windows.end() ? 0 : it->second.pid;
  }
  std::string proc_path(int pid) override {
    check("proc_path");
    auto it = processes.find(pid);
    if (pid == 0 || it == processes.end()) return "";
    std::string lower = it->second;
    // The cast to unsigned char is needed because tolower is undefined for negative values, which
    // bytes above 127 can be where char is signed.
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower;
  }
  bool is_window(WindowId window) override { return windows.contains(window); }
  void show_window(WindowId window, bool show) override {
    if (auto* w = find(window)) w->shown = show;
    log.push_back((show ? "show " : "hide ") + std::to_string(window));
  }
  void set_topmost(WindowId window, const std::optional<Rect>& place) override {
    // Without a place only the stacking is logged and the stored rectangle stays as it was.
    if (!place) {
      log.push_back("top " + std::to_string(window));
      return;
    }
    if (auto* w = find(window)) w->rect = *place;
    log.push_back("place " + std::to_string(window) + " " + text(*place));
  }
  void move_topmost(WindowId window, int x, int y) override {
    if (auto* w = find(window)) w->rect.x = x, w->rect.y = y;
    log.push_back("move " + std::to_string(window) + " " + std::to_string(x) + "," + std::to_string(y));
  }
  std::optional<Rect> window_rect(WindowId window) override {
    // Here a scripted failure gives nullopt instead of the exception that check throws.
    if (failing.contains("window_rect")) return std::nullopt;
    auto* w = find(window);
    return w ? std::optional<Rect>(w->rect) : std::nullopt;
  }
  std::uint32_t ex_style(WindowId window) override {
    auto* w = find(window);
    return w ? w->style : 0;
  }
  void set_ex_style(WindowId window, std::uint32_t style) override {
    if (auto* w = find(window)) w->style = style;
    log.push_back("style " + std::to_string(window) + " " + style_text(style));
  }
  bool ensure_owner(WindowId) override { return true; }
  void remove_taskbar_tab(WindowId window) override { log.push_back("untab " + std::to_string(window)); }
  Rect monitor_rect(WindowId window) override {
    check("monitor_rect");
    auto* w = find(window);
    if (!w) return monitors.front();
    // The window's centre picks the monitor. With monitors at x 0 and 1920, each 1920 wide, a
    // window at x 1800 that is 800 wide has its centre at 2200 and belongs to the second. Right
    // and bottom edges are exclusive, so neighbouring monitors never both match.
    const int cx = w->rect.x + w->rect.width / 2, cy = w->rect.y + w->rect.height / 2;
    for (const auto& m : monitors)
      if (cx >= m.x && cx < m.x + m.width && cy >= m.y && cy < m.y + m.height) return m;
    return monitors.front();
  }
  std::optional<Rect> primary_screen() override {
    if (monitors.empty()) return std::nullopt;
    return monitors.front();
  }
  Rect virtual_screen() override {
    // The size follows the scripted picture when there is one, so the rectangle and what
    // capture_screen returns agree.
    if (!screen) return monitors.empty() ? Rect{} : monitors.front();
    return {0, 0, screen->width, screen->height};
  }
  void register_hotkeys() override {
    hotkeys = true;
    log.push_back("hotkeys on");
  }
  void unregister_hotkeys() override {
    hotkeys = false;
    log.push_back("hotkeys off");
  }
  // Only the interval is kept; no timer events result from it, so a test queues those in events
  // itself.
  void start_timer(int interval_ms) override { timer_ms = interval_ms; }
  platform::WindowEvent next_event() override {
    // An empty queue answers Quit, which lets a loop that stops on Quit end once the scripted
    // events are used up.
    if (events.empty()) return {platform::WindowEvent::Quit, 0};
    auto e = events.front();
    events.pop_front();
    return e;
  }
  void pause_ms(int ms) override { pauses.push_back(ms); }
  void force_foreground(WindowId window) override {
    // Focusing nothing, or the window already in front, leaves no log line, whereas
    // restore_and_raise logs every call.
    if (window == 0 || window == foreground) return;
    foreground = window;
    log.push_back("focus " + std::to_string(window));
  }
  void restore_and_raise(WindowId window) override {
    if (auto* w = find(window)) w->shown = true;
    foreground = window;
    log.push_back("raise " + std::to_string(window));
  }
  std::optional<Frame> capture_window(WindowId window) override {
    // The callback runs before the failure check and the lookup, so it is called even for a
    // capture that fails, and what it changes, such as closing the window, affects this result.
    if (during_capture) during_capture();
    check("capture_window");
    auto* w = find(window);
    return w ? w->picture : std::nullopt;
  }
  std::optional<Frame> capture_screen() override {
    if (during_capture) during_capture();
    check("capture_screen");
    return screen;
  }
  bool window_capture_sees_overlaps() override { return sees_overlaps; }

  static std::string text(const Rect& r) {
    return std::to_string(r.x) + "," + std::to_string(r.y) + " " + std::to_string(r.width) + "x" +
           std::to_string(r.height);
  }
  // "click-through no-activate tool" style words, for readable expectations
  static std::string style_text(std::uint32_t style) {
    // Words come in the fixed order below, whatever the bits' values: transparent plus tool window
    // gives "through+tool". Other bits are left out, so "0" means none of these five is set.
    std::string out;
    const auto add = [&](const char* word) { out += (out.empty() ? "" : "+") + std::string(word); };
    if (style & platform::WS_EX_TRANSPARENT) add("through");
    if (style & platform::WS_EX_NOACTIVATE) add("noactivate");
    if (style & platform::WS_EX_TOOLWINDOW) add("tool");
    if (style & platform::WS_EX_APPWINDOW) add("app");
    if (style & platform::WS_EX_LAYERED) add("layered");
    return out.empty() ? "0" : out;
  }

 private:
  // The pointer refers to the map's own entry and stays valid until that window is erased; adding
  // other windows does not move it.
  Win* find(WindowId id) {
    auto it = windows.find(id);
    return it == windows.end() ? nullptr : &it->second;
  }
  void check(const std::string& what) {
    if (failing.contains(what)) throw std::runtime_error(what + " failed");
  }
};

}  // namespace lumetra::fakes
