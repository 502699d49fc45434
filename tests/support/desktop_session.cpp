/*
 * Gives a test its own X server and D-Bus session bus and points the process environment at them.
 * The constructor starts the display, then the bus, and changes the environment only after both
 * are up; an earlier return leaves the reason in failure_. The destructor restores the
 * environment, then stops what was started.
 */
#include "support/desktop_session.hpp"

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "platform/exe_search.hpp"
#include "support/emulator_env.hpp"

namespace lumetra::testing {

namespace fs = std::filesystem;

namespace {

bool socket_exists(const fs::path& path) {
  // The error_code form returns false for a missing path instead of throwing, which polling relies
  // on.
  std::error_code ec;
  return fs::is_socket(path, ec);
}

}  // namespace

DesktopSession::DesktopSession(const std::string& screen) {
  const auto xvfb = platform::find_on_path("Xvfb");
  const auto bus = platform::find_on_path("dbus-daemon");
  if (!xvfb || !bus) {
    failure_ = "Xvfb or dbus-daemon is not installed";
    return;
  }
  // the first display number that nobody holds
  for (int n = 70; n < 100 && !xvfb_; ++n) {
    if (fs::exists("/tmp/.X" + std::to_string(n) + "-lock")) continue;
    const std::string display = ":" + std::to_string(n);
    auto started = platform::spawn(
        {xvfb->string(), display, "-screen", "0", screen, "-nolisten", "tcp"}, "/");
    if (!started.process) continue;
    // the display is ours only when the server's lock names our process: two test programs
    // starting at once may both try the same number, and the loser's socket check would see
    // the winner's socket
    const fs::path socket = "/tmp/.X11-unix/X" + std::to_string(n);
    const fs::path lock = "/tmp/.X" + std::to_string(n) + "-lock";
    const auto owns_display = [&] {
      std::ifstream in(lock);
      int pid = 0;
      // A missing or still empty lock fails the extraction and counts as not ours yet.
      return in >> pid && pid == started.process->pid();
    };
    // An exited server also ends the wait, so a lost number moves on to the next; hence the full
    // check again below.
    eventually([&] { return (socket_exists(socket) && owns_display()) || !started.process->running(); });
    if (started.process->running() && socket_exists(socket) && owns_display()) {
      xvfb_ = started.process;
      display_ = display;
    }
  }
  if (!xvfb_) {
    failure_ = "no X display could be started";
    return;
  }
  const auto bus_socket = dir_.path() / "bus";
  auto started_bus = platform::spawn({bus->string(), "--session", "--nofork", "--nopidfile",
                                      "--address=unix:path=" + bus_socket.string()},
                                     "/");
  if (!started_bus.process || !eventually([&] { return socket_exists(bus_socket); })) {
    failure_ = "no session bus could be started";
    return;
  }
  bus_ = started_bus.process;
  // The XDG specification wants this directory open to its owner alone.
  const auto runtime = dir_.path() / "runtime";
  fs::create_directories(runtime);
  ::chmod(runtime.c_str(), 0700);
  set_env("DISPLAY", display_);
  set_env("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + bus_socket.string());
  set_env("XDG_RUNTIME_DIR", runtime.string());
}

DesktopSession::~DesktopSession() {
  // Newest first, so a name saved twice ends with its oldest value.
  for (auto it = saved_env_.rbegin(); it != saved_env_.rend(); ++it) {
    if (it->second == "\x01unset")
      ::unsetenv(it->first.c_str());
    else
      ::setenv(it->first.c_str(), it->second.c_str(), 1);
  }
  for (const auto& p : {bus_, xvfb_}) {
    // Null after an early return from the constructor.
    if (!p) continue;
    p->terminate();
    if (!p->wait_for(std::chrono::seconds(5))) p->kill();
    p->wait();
  }
}

void DesktopSession::set_env(const char* name, const std::string& value) {
  const char* old = std::getenv(name);
  // Saved before setenv, which may invalidate the text old points to; the marker tells an absent
  // variable from an empty one.
  saved_env_.emplace_back(name, old ? old : "\x01unset");
  ::setenv(name, value.c_str(), 1);
}

}  // namespace lumetra::testing
