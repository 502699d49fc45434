/*
 * Implements the WindowSystem interface on Win32: finding, styling and stacking windows, measuring
 * monitors, delivering hotkey and timer events, and capturing pixels. Window ids are HWND values
 * cast to integers, so an id of 0 is the null handle. The hotkeys and the timer are registered
 * without a window, which sends their messages to the queue of the registering thread, so
 * next_event has to run on that same thread. Both capture methods draw into a memory bitmap and
 * share dibits to turn it into a Frame. The owner window is the only state kept between calls.
 */
#include "platform/window_system.hpp"

#include "platform/windows/wide.hpp"

#include <objbase.h>
#include <shobjidl.h>

#include <cwctype>

namespace lumetra::platform {

namespace {

HWND as_hwnd(WindowId window) { return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(window)); }
WindowId as_id(HWND window) { return static_cast<WindowId>(reinterpret_cast<std::uintptr_t>(window)); }

// SWP_NOSENDCHANGING keeps WM_WINDOWPOSCHANGING from reaching the target, so it gets no chance to
// alter the requested placement.
constexpr UINT SWP_PLACE = SWP_NOACTIVATE | SWP_NOSENDCHANGING;
constexpr UINT SWP_ORDER = SWP_NOSIZE | SWP_NOMOVE | SWP_NOACTIVATE;

// ITaskbarList, built from the published identifiers.
const GUID CLSID_TASKBAR_LIST = {0x56FDF344, 0xFD6D, 0x11d0, {0x95, 0x8A, 0x00, 0x60, 0x97, 0xC9, 0xA0, 0x90}};
const GUID IID_TASKBAR_LIST = {0x56FDF342, 0xFD6D, 0x11d0, {0x95, 0x8A, 0x00, 0x60, 0x97, 0xC9, 0xA0, 0x90}};

class Win32WindowSystem final : public WindowSystem {
 public:
  ~Win32WindowSystem() override {
    // Windows lets only the thread that created a window destroy it, so this object has to end on
    // the thread that first called ensure_owner.
    if (owner_) ::DestroyWindow(owner_);
  }

  WindowId find_window(const std::string& title) override {
    return as_id(::FindWindowW(nullptr, win::widen(title).c_str()));
  }

  WindowId foreground_window() override { return as_id(::GetForegroundWindow()); }

  int window_pid(WindowId window) override {
    DWORD pid = 0;
    // The pid stays 0 for a zero id or a failed lookup, and proc_path answers 0 with an empty
    // string.
    if (window) ::GetWindowThreadProcessId(as_hwnd(window), &pid);
    return static_cast<int>(pid);
  }

  std::string proc_path(int pid) override {
    if (pid == 0) return "";
    HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
    if (!process) return "";
    wchar_t buffer[1024];
    DWORD size = 1024;
    const BOOL ok = ::QueryFullProcessImageNameW(process, 0, buffer, &size);
    ::CloseHandle(process);
    if (!ok) return "";
    // On success size holds the characters written, without the terminator, so the string is built
    // by length.
    std::wstring path(buffer, size);
    // Paths come back in lower case, so callers must compare them with lower-case text.
    for (auto& c : path) c = static_cast<wchar_t>(std::towlower(c));
    return win::narrow(path);
  }

  bool is_window(WindowId window) override { return window && ::IsWindow(as_hwnd(window)); }

  void show_window(WindowId window, bool show) override {
    ::ShowWindow(as_hwnd(window), show ? SW_SHOWNOACTIVATE : SW_HIDE);
  }

  void set_topmost(WindowId window, const std::optional<Rect>& place) override {
    // With a rectangle, one call moves, resizes and raises the window. Without one, the no-size
    // and no-move flags make Windows ignore the zeros and only the stacking changes.
    if (place)
      ::SetWindowPos(as_hwnd(window), HWND_TOPMOST, place->x, place->y, place->width, place->height,
                     SWP_PLACE);
    else
      ::SetWindowPos(as_hwnd(window), HWND_TOPMOST, 0, 0, 0, 0, SWP_ORDER | SWP_NOSENDCHANGING);
  }

  void move_topmost(WindowId window, int x, int y) override {
    ::SetWindowPos(as_hwnd(window), HWND_TOPMOST, x, y, 0, 0, SWP_NOSIZE | SWP_PLACE);
  }

  std::optional<Rect> window_rect(WindowId window) override {
    RECT r;
    if (!::GetWindowRect(as_hwnd(window), &r)) return std::nullopt;
    // The right and bottom edges lie just outside the window, so plain differences give the size:
    // left 100 and right 500 make a width of 400.
    return Rect{r.left, r.top, r.right - r.left, r.bottom - r.top};
  }

  std::uint32_t ex_style(WindowId window) override {
    return static_cast<std::uint32_t>(::GetWindowLongW(as_hwnd(window), GWL_EXSTYLE));
  }

  void set_ex_style(WindowId window, std::uint32_t style) override {
    ::SetWindowLongW(as_hwnd(window), GWL_EXSTYLE, static_cast<LONG>(style));
  }

  // Makes a never-shown tool window the owner of the given window, because an owned window gets no
  // taskbar button by default. The owner is created on the first call and shared by later ones.
  // For a top-level window, GWLP_HWNDPARENT sets the owner, not a parent.
  bool ensure_owner(WindowId window) override {
    if (!owner_)
      owner_ = ::CreateWindowExW(WS_EX_TOOLWINDOW, L"Static", L"", 0, 0, 0, 0, 0, nullptr, nullptr,
                                 nullptr, nullptr);
    if (!owner_) return false;
    ::SetWindowLongPtrW(as_hwnd(window), GWLP_HWNDPARENT, reinterpret_cast<LONG_PTR>(owner_));
    return true;
  }

  void remove_taskbar_tab(WindowId window) override {
    ::CoInitialize(nullptr);
    ITaskbarList* list = nullptr;
    if (::CoCreateInstance(CLSID_TASKBAR_LIST, nullptr, CLSCTX_INPROC_SERVER, IID_TASKBAR_LIST,
                           reinterpret_cast<void**>(&list)) != S_OK || !list)
      return;
    // HrInit has to succeed before the other ITaskbarList methods may be used, so it comes ahead
    // of DeleteTab.
    list->HrInit();
    list->DeleteTab(as_hwnd(window));
    list->Release();
  }

  Rect monitor_rect(WindowId window) override {
    if (window) {
      // The nearest-monitor flag gives a result even for a window that lies outside every monitor.
      if (HMONITOR monitor = ::MonitorFromWindow(as_hwnd(window), MONITOR_DEFAULTTONEAREST)) {
        MONITORINFO info{};
        // GetMonitorInfoW reads cbSize to learn which structure it was given and fails when it is
        // not set.
        info.cbSize = sizeof info;
        if (::GetMonitorInfoW(monitor, &info)) {
          const RECT& r = info.rcMonitor;
          return {r.left, r.top, r.right - r.left, r.bottom - r.top};
        }
      }
    }
    // Reached for a zero id or a failed query: the primary monitor, whose top-left corner is the
    // origin of screen coordinates.
    return {0, 0, ::GetSystemMetrics(SM_CXSCREEN), ::GetSystemMetrics(SM_CYSCREEN)};
  }

  // Sets the DPI awareness of the process before measuring, since Windows reports scaled sizes to
  // an unaware process. It should therefore run before other methods that read or set coordinates.
  // The function is looked up at run time, so a system without it skips the step instead of
  // failing to load the program.
  std::optional<Rect> primary_screen() override {
    using Aware = HRESULT(WINAPI*)(int);
    if (HMODULE shcore = ::LoadLibraryW(L"shcore.dll")) {
      if (auto set = reinterpret_cast<Aware>(
              reinterpret_cast<void*>(::GetProcAddress(shcore, "SetProcessDpiAwareness"))))
        set(2);
    }
    const int w = ::GetSystemMetrics(SM_CXSCREEN), h = ::GetSystemMetrics(SM_CYSCREEN);
    if (w <= 0 || h <= 0) return std::nullopt;
    return Rect{0, 0, w, h};
  }

  // The origin can be negative: a 1920-pixel-wide monitor directly left of the primary one gives x
  // = -1920.
  Rect virtual_screen() override {
    return {::GetSystemMetrics(SM_XVIRTUALSCREEN), ::GetSystemMetrics(SM_YVIRTUALSCREEN),
            ::GetSystemMetrics(SM_CXVIRTUALSCREEN), ::GetSystemMetrics(SM_CYVIRTUALSCREEN)};
  }

  void register_hotkeys() override {
    ::RegisterHotKey(nullptr, 1, MOD_SHIFT, 0x54);  // Shift+T
    ::RegisterHotKey(nullptr, 2, MOD_SHIFT, 0x52);  // Shift+R
  }

  void unregister_hotkeys() override {
    ::UnregisterHotKey(nullptr, 1);
    ::UnregisterHotKey(nullptr, 2);
  }

  void start_timer(int interval_ms) override { ::SetTimer(nullptr, 1, static_cast<UINT>(interval_ms), nullptr); }

  // Blocks until a hotkey or timer message arrives; other messages are dispatched and the loop
  // goes on. A hotkey event carries the id from register_hotkeys. A timer event carries the id
  // Windows chose, because SetTimer ignores the passed id when there is no window.
  WindowEvent next_event() override {
    MSG msg;
    // GetMessageW returns 0 for WM_QUIT and -1 on an error, so testing for more than 0 ends the
    // loop on both.
    while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
      // Quit doubles as the mark for "nothing to report" until one of the two message tests
      // replaces it.
      WindowEvent event{WindowEvent::Quit, 0};
      if (msg.message == WM_HOTKEY) event = {WindowEvent::Hotkey, static_cast<int>(msg.wParam)};
      if (msg.message == WM_TIMER) event = {WindowEvent::Timer, static_cast<int>(msg.wParam)};
      ::TranslateMessage(&msg);
      ::DispatchMessageW(&msg);
      if (event.kind != WindowEvent::Quit) return event;
    }
    return {WindowEvent::Quit, 0};
  }

  void pause_ms(int ms) override { ::Sleep(static_cast<DWORD>(ms)); }

  // Windows restricts which threads may change the foreground window. Joining this thread's input
  // to that of the current foreground thread lets the request pass as if it came from there, and
  // the two are separated again straight afterwards.
  void force_foreground(WindowId window) override {
    HWND target = as_hwnd(window);
    HWND fg = ::GetForegroundWindow();
    if (!target || target == fg) return;
    const DWORD t1 = ::GetWindowThreadProcessId(fg, nullptr);
    const DWORD t2 = ::GetCurrentThreadId();
    ::AttachThreadInput(t1, t2, TRUE);
    ::SetForegroundWindow(target);
    ::AttachThreadInput(t1, t2, FALSE);
  }

  void restore_and_raise(WindowId window) override {
    HWND target = as_hwnd(window);
    ::ShowWindow(target, SW_RESTORE);
    ::SetForegroundWindow(target);
    ::BringWindowToTop(target);
  }

  std::optional<Frame> capture_window(WindowId window) override {
    HWND hwnd = as_hwnd(window);
    RECT client;
    if (!::GetClientRect(hwnd, &client)) return std::nullopt;
    const int w = client.right - client.left, h = client.bottom - client.top;
    // A minimised window has an empty client area and ends here.
    if (w <= 0 || h <= 0) return std::nullopt;
    HDC dc = ::GetDC(hwnd);
    HDC mem = ::CreateCompatibleDC(dc);
    HBITMAP bitmap = ::CreateCompatibleBitmap(dc, w, h);
    HGDIOBJ previous = ::SelectObject(mem, bitmap);
    std::optional<Frame> frame;
    if (::PrintWindow(hwnd, mem, 3)) {  // PW_CLIENTONLY | PW_RENDERFULLCONTENT
      ::SelectObject(mem, previous);
      // GetDIBits needs a bitmap that is not selected into a device context, so it is taken out
      // before dibits runs. The null marks that as done; on a failed PrintWindow the line below
      // the block does it, since a selected bitmap cannot be deleted.
      previous = nullptr;
      frame = dibits(mem, bitmap, w, h);
    }
    if (previous) ::SelectObject(mem, previous);
    ::DeleteObject(bitmap);
    ::DeleteDC(mem);
    ::ReleaseDC(hwnd, dc);
    return frame;
  }

  std::optional<Frame> capture_screen() override {
    const Rect v = virtual_screen();
    if (v.width <= 0 || v.height <= 0) return std::nullopt;
    HDC dc = ::GetDC(nullptr);
    HDC mem = ::CreateCompatibleDC(dc);
    HBITMAP bitmap = ::CreateCompatibleBitmap(dc, v.width, v.height);
    HGDIOBJ previous = ::SelectObject(mem, bitmap);
    // The screen context uses virtual-screen coordinates, so with v.x = -1920 the copy reads from
    // -1920 and writes to column 0.
    const BOOL copied = ::BitBlt(mem, 0, 0, v.width, v.height, dc, v.x, v.y, SRCCOPY);
    ::SelectObject(mem, previous);
    std::optional<Frame> frame;
    if (copied) frame = dibits(mem, bitmap, v.width, v.height);
    ::DeleteObject(bitmap);
    ::DeleteDC(mem);
    ::ReleaseDC(nullptr, dc);
    return frame;
  }

  // PrintWindow has the window render itself, so windows lying over it do not appear in
  // capture_window's result.
  bool window_capture_sees_overlaps() override { return false; }

 private:
  HWND owner_ = nullptr;

  static Frame dibits(HDC mem, HBITMAP bitmap, int w, int h) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = w;
    info.bmiHeader.biHeight = -h;  // rows top-down
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    Frame frame;
    frame.width = w;
    frame.height = h;
    // Rows of 32-bit pixels need no padding, so 1920 by 1080 takes 8,294,400 bytes. Casting first
    // keeps the product out of int arithmetic.
    frame.pixels.resize(static_cast<std::size_t>(w) * h * 4);
    ::GetDIBits(mem, bitmap, 0, static_cast<UINT>(h), frame.pixels.data(), &info, DIB_RGB_COLORS);
    return frame;
  }
};

}  // namespace

std::unique_ptr<WindowSystem> open_window_system() { return std::make_unique<Win32WindowSystem>(); }

bool display_available() { return true; }

}  // namespace lumetra::platform
