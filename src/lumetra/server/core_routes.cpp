// Routes that concern the server as a whole: health, the boot mark and quitting.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "lumetra/config/config.hpp"
#include "lumetra/server/route_table.hpp"
#include "lumetra/services/version.hpp"
#include "lumetra/shell/hooks.hpp"
#include "util/failure_log.hpp"
#include "util/json_access.hpp"

namespace lumetra::server {

namespace {

using util::truthy;

Json ok() { return Json{{"ok", true}}; }

Response health(const Request&) { return json_response(Json{{"ok", true}, {"version", VERSION}}); }

// The user interface has rendered: clear the boot watchdog's marks, writing only when set.
Response booted(const Request&) {
  std::lock_guard lock(config::mutex());
  Json document = config::load();
  Json boot = document.contains("_boot") && document["_boot"].is_object() ? document["_boot"]
                                                                            : Json::object();
  const bool pending = boot.contains("pending") && truthy(boot["pending"]);
  const bool fails = boot.contains("fails") && truthy(boot["fails"]);
  if (pending || fails) {
    boot["pending"] = false;
    boot["fails"] = 0;
    document["_boot"] = std::move(boot);
    config::save(document);
  }
  return json_response(ok());
}

void end_process() {
  std::fflush(nullptr);
  std::_Exit(0);
}

// Answers first; the program ends a moment later so the answer reaches the page.
Response quit(const Request&) {
  std::thread([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    shell::QuitHook hook = shell::quit_hook();
    if (!hook) end_process();
    try {
      hook();
    } catch (...) {  // the quitting thread's boundary: the program ends either way
      util::log_current_failure("quit", "the quit hook failed");
      end_process();
    }

  }).detach();
  return json_response(ok());
}

}  // namespace

void add_core_routes(Routes& routes) {
  routes.get("/api/health", health);
  routes.post("/api/booted", booted);
  routes.post("/api/quit", quit);
}

}  // namespace lumetra::server
