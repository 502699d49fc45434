// The updater's splash window through the window host.
#include "app/desktop/splash.hpp"

#include <thread>

#include "app/desktop/window_host.hpp"
#include "app/splash.hpp"
#include "lumetra/update/splash_page.hpp"
#include <cstdlib>

#include "platform/desktop_env.hpp"
#include "platform/window_system.hpp"
#include "util/failure_log.hpp"

namespace lumetra::app::desktop {

namespace {

// Both calls only queue work for the GUI thread, so the splash worker can use them from its own
// thread.
class HostedPage : public SplashPage {
 public:
  explicit HostedPage(std::shared_ptr<Window> window) : window_(std::move(window)) {}
  void run_script(const std::string& script) override { window_->evaluate_js(script); }
  void close() override { window_->destroy(); }

 private:
  std::shared_ptr<Window> window_;
};

// False means there is no display and the worker was never run; true means the event loop has
// ended, even if the worker threw.
bool run_splash(const std::string& html, const std::function<void(SplashPage&)>& worker) {
  if (!platform::display_available()) return false;
  // Chromium's sandbox refuses to run as root
  if (platform::running_as_root() && !std::getenv("QTWEBENGINE_DISABLE_SANDBOX"))
    platform::set_env_var("QTWEBENGINE_DISABLE_SANDBOX", "1");
  WindowOptions o;
  o.title = update::SPLASH_TITLE;
  o.html = html;
  o.width = 340;
  o.height = 270;
  // Frameless or on-top makes the window non-primary, so closing it ends the loop only when no
  // other window is open.
  o.frameless = true;
  o.resizable = false;
  o.on_top = true;
  o.background_color = "#0b0f18";
  auto window = create_window(o);
  start([window, worker] {
    // The start callback runs on the GUI thread, where a long worker would freeze the splash. The
    // captured copies keep window and worker alive in the detached thread.
    std::thread([window, worker] {
      HostedPage page(window);
      try {
        worker(page);
      } catch (...) {  // the splash worker's boundary
        util::log_current_failure("splash", "the work behind the splash failed");
      }

      // closed in every case, so the loop ends
      window->destroy();
    }).detach();
  });
  return true;
}

}  // namespace

void install_splash() { set_splash_runner(run_splash); }

}  // namespace lumetra::app::desktop
