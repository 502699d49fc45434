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
#include "platform/file_lock.hpp"
#include "platform/desktop_env.hpp"
#include "platform/window_system.hpp"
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
  try {
    std::error_code ec;
    return fs::exists(config::data_dir() / name, ec);
  } catch (...) {
    return false;
  }
}

bool config_flag(const char* key, bool fallback) {
  try {
    const Json doc = config::load();
    auto it = doc.find(key);
    return it != doc.end() && it->is_boolean() ? it->get<bool>() : fallback;
  } catch (...) {
    return fallback;
  }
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

}  // namespace

int run_desktop(const CommandLine& line, const fs::path& here) {
  const update::Install install = update::detect_install(here);
  if (update::is_packaged(install)) update::_strip_motw(here);
  // the desktop's windows are X11 windows: on a Wayland session they go through XWayland
  if (!env("WAYLAND_DISPLAY").empty() && env("QT_QPA_PLATFORM").empty())
    platform::set_env_var("QT_QPA_PLATFORM", "xcb");
  if (!platform::display_available()) {
    std::printf("No display found: running the server headless (open it in a browser).\n");
    std::fflush(stdout);
    return run_headless();
  }
  // Chromium's sandbox refuses to run as root
  if (platform::running_as_root() && env("QTWEBENGINE_DISABLE_SANDBOX").empty())
    platform::set_env_var("QTWEBENGINE_DISABLE_SANDBOX", "1");

  fs::path lock_dir;
  try {
    lock_dir = config::data_dir();
  } catch (...) {
    lock_dir = fs::temp_directory_path();
  }
  if (!take_instance_lock(lock_dir)) return 0;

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
    } catch (...) {
    }
  }
  if (update::is_packaged(install)) {
    try {
      const std::string report = selfheal::report_line(selfheal::self_heal());
      if (!report.empty()) std::fprintf(stderr, "%s\n", report.c_str());
    } catch (...) {
    }
  }

  auto server = server::serve("127.0.0.1", server::default_port(), false);
  const std::string url = server->url();
  if (!wait_ready(url)) {
    std::fprintf(stderr, "server failed to start\n");
    std::fflush(nullptr);
    std::_Exit(1);
  }
  feeder::start_later();

  bool software = false;
  try {
    software = config_flag("software_render", false) || flag_file("software_render.flag");
  } catch (...) {
  }
  platform::set_env_var("WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS",
                        shell::browser_arguments(env("WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS"), software));
  configure_engine(software);
  if (software) {
    // Qt's own drawing in software as well
    if (env("QT_OPENGL").empty()) platform::set_env_var("QT_OPENGL", "software");
    if (env("QT_QUICK_BACKEND").empty()) platform::set_env_var("QT_QUICK_BACKEND", "software");
  }

  WindowOptions main_options;
  main_options.title = MAIN_TITLE;
  main_options.url = url;
  main_options.width = 1280;
  main_options.height = 720;
  main_options.min_size = std::pair{960, 540};
  main_options.background_color = "#0a0e17";
  main_options.fullscreen = true;
  auto main_window = create_window(main_options);

  std::shared_ptr<Window> overlay;
  shell::set_quit_hook([&overlay, main_window] {
    try {
      if (overlay) overlay->destroy();
    } catch (...) {
    }
    try {
      main_window->destroy();
    } catch (...) {
    }
  });
  shell::set_pick_exe_hook([main_window]() -> std::string {
    try {
      const auto chosen = main_window->create_file_dialog(
          OPEN_DIALOG, false, {"Executable (*.exe)", "All files (*.*)"});
      return chosen && !chosen->empty() ? chosen->front() : "";
    } catch (...) {
      return "";
    }
  });

  bool overlay_wanted = true;
  try {
    overlay_wanted = config_flag("overlay_enabled", true) && !flag_file("no_overlay.flag");
  } catch (...) {
  }
  if (overlay_wanted) {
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
      overlay = create_window(o);
    } catch (...) {
      overlay.reset();
    }
  }
  shell::set_focus_main_hook([] { raise_main_window(); });
  shell::set_focus_game_hook([] { return raise_game_window(); });
  shell::set_screenshot_hook([] { return overlay::_capture_screen(); });

  const auto on_start = [overlay] {
    if (!overlay) return;
    std::thread([overlay] {
      try {
        overlay::_overlay_control([overlay](const std::string& script) { overlay->evaluate_js(script); });
      } catch (...) {
      }
    }).detach();
  };
  std::optional<std::string> icon;
  std::error_code ec;
  const fs::path icon_path = server::web_dir() / "img" / "logo.svg";
  if (fs::exists(icon_path, ec)) icon = icon_path.string();
  try {
    start(on_start, icon);
  } catch (...) {
  }

  feeder::shutdown();
  try {
    if (overlay) overlay->destroy();
  } catch (...) {
  }
  update::_kill_webview_helpers();
  std::fflush(nullptr);
  std::_Exit(0);
}

}  // namespace lumetra::app::desktop
