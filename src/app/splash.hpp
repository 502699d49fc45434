#pragma once
// The updater's splash window as the update steps see it. The desktop program supplies the
// window (through its window host); a program without one updates without a splash.
#include <functional>
#include <string>

namespace lumetra::app {

// The page of a splash that is on screen, reached from the worker thread.
class SplashPage {
 public:
  virtual ~SplashPage() = default;
  virtual void run_script(const std::string& script) = 0;  // queued; returns at once
  virtual void close() = 0;                                // queued; ends the splash's loop
};

// Shows a splash with the page html, starts worker on a thread of its own as the event loop
// begins, and returns once the splash has closed (the worker closes it). False when no splash
// could be shown; the worker has not run then.
using SplashRunner =
    std::function<bool(const std::string& html, const std::function<void(SplashPage&)>& worker)>;

void set_splash_runner(SplashRunner runner);
const SplashRunner& splash_runner();

}  // namespace lumetra::app
