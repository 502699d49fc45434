#pragma once
// A headless desktop for tests that run real graphical programs: an Xvfb X server and a D-Bus
// session bus, announced through DISPLAY, DBUS_SESSION_BUS_ADDRESS and XDG_RUNTIME_DIR for as
// long as the object lives.
#include <string>
#include <utility>
#include <vector>

#include "platform/process.hpp"
#include "support/temp_dir.hpp"

namespace lumetra::testing {

class DesktopSession {
 public:
  // screen: Xvfb's width x height x depth
  explicit DesktopSession(const std::string& screen = "800x600x24");
  ~DesktopSession();
  DesktopSession(const DesktopSession&) = delete;
  DesktopSession& operator=(const DesktopSession&) = delete;

  // Empty when it started; else why not (the test should skip).
  const std::string& failure() const { return failure_; }
  const std::string& display() const { return display_; }

 private:
  TempDir dir_;
  platform::ProcessPtr xvfb_, bus_;
  std::string display_, failure_;
  std::vector<std::pair<std::string, std::string>> saved_env_;
  void set_env(const char* name, const std::string& value);
};

}  // namespace lumetra::testing
