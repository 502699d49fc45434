#pragma once
// The window host: top-level windows that each hold one Chromium web view (Qt WebEngine), the
// event loop, and the operations other threads use to reach a window (run script, close, ask
// for a file), all carried to the GUI thread. No Qt type appears here: the rest of the program
// never includes Qt.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace lumetra::app::desktop {

inline constexpr int OPEN_DIALOG = 10;

struct WindowOptions {
  std::string title;
  std::optional<std::string> url;
  std::optional<std::string> html;
  int width = 800;
  int height = 600;
  std::optional<int> x, y;
  bool fullscreen = false;
  bool frameless = false;
  bool resizable = true;  // accepted, no effect
  bool on_top = false;
  bool transparent = false;
  std::optional<std::string> background_color;  // "#0a0e17"
  bool hidden = false;
  std::optional<std::pair<int, int>> min_size;
  std::optional<std::string> icon;  // image file path
};

class Window {
 public:
  struct Impl;
  explicit Window(std::unique_ptr<Impl> impl);
  ~Window();
  // Runs the script in the page on the GUI thread; returns at once, reports nothing.
  void evaluate_js(const std::string& script);
  // Asks the GUI thread to close the window; returns at once.
  void destroy();
  // A modal open-file dialog: the chosen paths, or nullopt when cancelled. Blocks a caller on
  // another thread until the dialog has closed. The dialog type is not looked at.
  std::optional<std::vector<std::string>> create_file_dialog(
      int dialog_type = OPEN_DIALOG, bool allow_multiple = false,
      const std::vector<std::string>& file_types = {});
  bool primary() const;
  Impl* impl() const { return impl_.get(); }

 private:
  std::unique_ptr<Impl> impl_;
};

// Created on the main thread before start.
std::shared_ptr<Window> create_window(const WindowOptions& options);

// Shows every created window, runs callback once on the GUI thread as the event loop begins,
// and runs the loop until the application quits (a primary window closed, or the last one).
// icon, when given, becomes the application's icon.
void start(std::function<void()> callback = {}, const std::optional<std::string>& icon = {});

// The Chromium switches of the engine: autoplay and media capture without prompts, plus the
// two GPU switches when software rendering is on.
std::string engine_flags(bool software_render);
// Puts engine_flags into QTWEBENGINE_CHROMIUM_FLAGS unless that variable is already set; called
// before the first window.
void configure_engine(bool software_render);

}  // namespace lumetra::app::desktop
