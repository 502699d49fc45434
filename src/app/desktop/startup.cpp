#include "app/desktop/startup.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/apply_update.hpp"
#include "app/desktop/window_host.hpp"
#include "app/headless.hpp"
#include "lumetra/config/config.hpp"
#include "lumetra/feeder/feeder.hpp"
#include "lumetra/overlay/capture.hpp"
#include "lumetra/overlay/controller.hpp"
#include "lumetra/selfheal/selfheal.hpp"
#include "lumetra/server/serve.hpp"
#include "lumetra/server/web_dir.hpp"
#include "lumetra/shell/browser_args.hpp"
#include "lumetra/shell/hooks.hpp"
#include "lumetra/update/helpers.hpp"
#include "lumetra/update/install.hpp"
#include "lumetra/update/stage2.hpp"
#include "platform/desktop_env.hpp"
#include "platform/file_lock.hpp"
#include "platform/window_system.hpp"
#include "util/failure_log.hpp"
#include "util/http_client.hpp"

namespace lumetra::app::desktop {

namespace fs = std::filesystem;

namespace {

constexpr const char* MAIN_TITLE = "Lumetra";
constexpr const char* OVERLAY_TITLE = "Lumetra Overlay";
constexpr const char* INSTANCE_NAME = "Lumetra.Frontend.SingleInstance";

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

bool wait_ready(const std::string& url) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(8000);
  util::http::Options options;
  options.timeout_s = 1.0;
  options.total_timeout_s = 1.0;
  while (std::chrono::steady_clock::now() < deadline) {
    if (util::http::get(url + "/api/health", options).status == 200) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
  }
  return false;
}

bool flag_file(const char* name) {
  std::error_code ec;
  return fs::exists(config::data_dir() / name, ec);
}

bool config_flag(const char* key, bool fallback) {
  const auto doc = config::load_shared();
  auto it = doc->find(key);
  return it != doc->end() && it->is_boolean() ? it->get<bool>() : fallback;
}

bool raise_main_window() {
  auto ws = platform::open_window_system();
  if (!ws) return false;
  const auto main = ws->find_window(MAIN_TITLE);
  if (main) ws->restore_and_raise(main);
  return static_cast<bool>(main);
}

// The game window the overlay controller last saw in front, when it is still there.
bool raise_game_window() {
  const platform::WindowId game = overlay::overlay_target().hwnd;
  if (game == 0) return false;
  auto ws = platform::open_window_system();
  if (!ws || !ws->is_window(game)) return false;
  ws->restore_and_raise(game);
  return true;
}

// True when this start is the one instance. A running instance with its window gets raised
// and this start ends. Without a window the holder is starting (its update check) or ending:
// a restart, or the installer starting the new copy, comes while the old process still tears
// down its memory, which under load takes seconds, so the lock is tried again for a while.
bool take_instance_lock(const fs::path& lock_dir) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  for (int i = 0;; ++i) {
    if (platform::acquire_instance_lock(INSTANCE_NAME, lock_dir)) return true;
    if (i % 5 == 0 && raise_main_window()) return false;
    if (std::chrono::steady_clock::now() >= deadline) {
      std::fprintf(stderr, "Lumetra is already running\n");
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

// The windows are X11 windows (XWayland on a Wayland session), and Chromium's sandbox refuses
// to run as root.
void prepare_environment() {
  if (!env("WAYLAND_DISPLAY").empty() && env("QT_QPA_PLATFORM").empty())
    platform::set_env_var("QT_QPA_PLATFORM", "xcb");
  if (platform::running_as_root() && env("QTWEBENGINE_DISABLE_SANDBOX").empty())
    platform::set_env_var("QTWEBENGINE_DISABLE_SANDBOX", "1");
}

// The data folder, or the temporary folder when the data folder cannot be made.
fs::path instance_lock_dir() {
  try {
    return config::data_dir();
  } catch (const fs::filesystem_error& e) {
    util::log_failure("startup", std::string("no data folder for the instance lock: ") + e.what());
    return fs::temp_directory_path();
  }
}

// An interrupted update is finished first, then the update check and the start-up repairs;
// none of them keeps the program from starting.
void update_and_repair(const CommandLine& line, const fs::path& here, const update::Install& install) {
  if (install.kind == update::InstallKind::archive) {
    // an update is being put in place: the updater starts the program when it is done
    if (platform::file_lock_held(here / update::INSTALL_LOCK)) {
      std::fprintf(stderr, "[update] an update of this folder is being installed; "
                           "Lumetra starts when it is done\n");
      std::fflush(nullptr);
      std::_Exit(0);
    }
    update::finish_interrupted(here);
  }
  if (!line.no_update) {
    try {
      check_update(here);
    } catch (const std::exception& e) {
      util::log_failure("update", std::string("the update check failed: ") + e.what());
    }
  }
  if (update::is_packaged(install)) {
    try {
      const std::string report = selfheal::report_line(selfheal::self_heal());
      if (!report.empty()) std::fprintf(stderr, "%s\n", report.c_str());
    } catch (const std::exception& e) {
      util::log_failure("selfheal", std::string("the start-up repairs failed: ") + e.what());
    }
  }
}

// Software drawing when the settings or the repair flag ask for it, for the engine and for
// Qt's own drawing.
void configure_rendering() {
  bool software = false;
  try {
    software = config_flag("software_render", false) || flag_file("software_render.flag");
  } catch (const std::exception& e) {
    util::log_failure("startup", std::string("the rendering setting is unreadable: ") + e.what());
  }
  platform::set_env_var("WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS",
                        shell::browser_arguments(env("WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS"), software));
  configure_engine(software);
  if (software) {
    if (env("QT_OPENGL").empty()) platform::set_env_var("QT_OPENGL", "software");
    if (env("QT_QUICK_BACKEND").empty()) platform::set_env_var("QT_QUICK_BACKEND", "software");
  }
}

std::shared_ptr<Window> open_main_window(const std::string& url) {
  WindowOptions o;
  o.title = MAIN_TITLE;
  o.url = url;
  o.width = 1280;
  o.height = 720;
  o.min_size = std::pair{960, 540};
  o.background_color = "#0a0e17";
  o.fullscreen = true;
  return create_window(o);
}

bool overlay_wanted() {
  try {
    return config_flag("overlay_enabled", true) && !flag_file("no_overlay.flag");
  } catch (const std::exception& e) {
    util::log_failure("overlay", std::string("the overlay setting is unreadable: ") + e.what());
    return true;
  }
}

// The in-game panel: a hidden, frameless, transparent window over the whole primary screen;
// null when it is not wanted or cannot be made (the program runs on without it).
std::shared_ptr<Window> open_overlay_window(const std::string& url) {
  if (!overlay_wanted()) return nullptr;
  try {
    platform::Rect screen{0, 0, 1920, 1080};
    if (auto ws = platform::open_window_system())
      if (auto primary = ws->primary_screen()) screen = *primary;
    WindowOptions o;
    o.title = OVERLAY_TITLE;
    o.url = url + "/overlay.html";
    o.x = 0;
    o.y = 0;
    o.width = screen.width;
    o.height = screen.height;
    o.frameless = true;
    o.on_top = true;
    o.transparent = true;
    o.hidden = true;
    return create_window(o);
  } catch (const std::exception& e) {
    util::log_failure("overlay", std::string("no overlay window: ") + e.what());
    return nullptr;
  }
}

// What the back end asks of the windows: quitting, the program picker, bringing the main
// window or the game forward, and the screenshot.
void install_shell_hooks(const std::shared_ptr<Window>& main_window, const std::shared_ptr<Window>& overlay) {
  shell::set_quit_hook([overlay, main_window] {
    if (overlay) overlay->destroy();
    main_window->destroy();
  });
  shell::set_pick_exe_hook([main_window]() -> std::string {
    try {
      const auto chosen = main_window->create_file_dialog(
          OPEN_DIALOG, false, {"Executable (*.exe)", "All files (*.*)"});
      return chosen && !chosen->empty() ? chosen->front() : "";
    } catch (const std::exception& e) {
      util::log_failure("window", std::string("the file dialog failed: ") + e.what());
      return "";
    }
  });
  shell::set_focus_main_hook([] { raise_main_window(); });
  shell::set_focus_game_hook([] { return raise_game_window(); });
  shell::set_screenshot_hook([] { return overlay::_capture_screen(); });
}

// Runs the windows' event loop until the last window closes; false when the loop failed.
bool run_windows(const std::shared_ptr<Window>& overlay) {
  const auto on_start = [overlay] {
    if (!overlay) return;
    std::thread([overlay] {
      try {
        overlay::_overlay_control([overlay](const std::string& script) { overlay->evaluate_js(script); });
      } catch (...) {  // the overlay controller's boundary: the program runs on without it
        util::log_current_failure("overlay", "the overlay controller stopped");
      }
    }).detach();
  };
  std::optional<std::string> icon;
  std::error_code ec;
  const fs::path icon_path = server::web_dir() / "img" / "logo.svg";
  if (fs::exists(icon_path, ec)) icon = icon_path.string();
  try {
    start(on_start, icon);
    return true;
  } catch (...) {  // the event loop's boundary
    util::log_current_failure("window", "the event loop failed");
    return false;
  }
}

}  // namespace

int run_desktop(const CommandLine& line, const fs::path& here) {
  const update::Install install = update::detect_install(here);
  if (update::is_packaged(install)) update::_strip_motw(here);
  if (!platform::display_available()) {
    std::printf("No display found: running the server headless (open it in a browser).\n");
    std::fflush(stdout);
    return run_headless();
  }
  prepare_environment();
  if (!take_instance_lock(instance_lock_dir())) return 0;
  update_and_repair(line, here, install);

  auto server = server::serve("127.0.0.1", server::default_port(), false);
  const std::string url = server->url();
  if (!wait_ready(url)) {
    std::fprintf(stderr, "server failed to start\n");
    std::fflush(nullptr);
    std::_Exit(1);
  }
  feeder::start_later();
  configure_rendering();

  auto main_window = open_main_window(url);
  auto overlay = open_overlay_window(url);
  install_shell_hooks(main_window, overlay);
  const bool clean = run_windows(overlay);

  feeder::shutdown();
  if (overlay) overlay->destroy();
  update::_kill_webview_helpers();
  std::fflush(nullptr);
  // the web engine's threads are not ours to join: the process ends here
  std::_Exit(clean ? 0 : 1);
}

}  // namespace lumetra::app::desktop
