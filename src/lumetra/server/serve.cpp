/*
 * Starts the HTTP server, either on the calling thread until it stops listening or on a thread
 * owned by a ServerThread. In both cases the port is bound first, then the start-up work runs
 * beside the server while requests can already arrive. A shared StartGate links the two: wrapped
 * handlers wait on it, and warm_up opens it once the start-up tasks have ended.
 */
#include "lumetra/server/serve.hpp"

#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>

#include "lumetra/server/http_core.hpp"
#include "lumetra/server/route_table.hpp"
#include "lumetra/server/startup_tasks.hpp"
#include "util/failure_log.hpp"
#include "util/fs.hpp"

namespace lumetra::server {

namespace {

std::string url_of(const std::string& host, int port) {
  return "http://" + host + ":" + std::to_string(port);
}

// Open once the start-up tasks have run. The health route answers from the first moment;
// every other route waits for the tasks (they tidy what the routes read), at most kGateWait.
class StartGate {
 public:
  void open() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    // Notified after the lock is released, so woken requests need not wait for this thread to let
    // go of the mutex.
    opened_.notify_all();
  }
  void wait() {
    std::unique_lock lock(mutex_);
    // Once the gate is open the predicate is true and the wait ends at once. After a timeout the
    // request simply goes on; each request has its own wait, but the warning is logged only once.
    if (!opened_.wait_for(lock, kGateWait, [this] { return open_; }) && !warned_) {
      warned_ = true;
      util::log_failure("startup", "the start-up tasks are still running; answering without them");
    }
  }

 private:
  static constexpr auto kGateWait = std::chrono::seconds(30);
  std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = false;
  bool warned_ = false;
};

Routes gated(Routes routes, const std::shared_ptr<StartGate>& gate) {
  // Each wrapped handler holds its own share of the gate, so the gate lives as long as the routes
  // that wait on it.
  routes.wrap_each([gate](std::string_view method, std::string_view path, Handler handler) -> Handler {
    if (method == "GET" && path == "/api/health") return handler;
    return [gate, handler = std::move(handler)](const Request& request) {
      gate->wait();
      return handler(request);
    };
  });
  return routes;
}

// The start-up tasks, then the first answers of a large library made ahead of the page.
void warm_up(StartGate& gate) {
  try {
    run_startup_tasks();
  } catch (...) {  // the warm-up thread's boundary: the server answers without them
    util::log_current_failure("startup", "the start-up tasks failed");
  }
  // Reached after a failure too, so failed tasks do not hold requests until the timeout. It comes
  // before the answers are prepared, so requests do not wait for that step.
  gate.open();
  try {
    prepare_state_answer();
  } catch (...) {  // the answers are made at the first request instead
    util::log_current_failure("startup", "preparing the first answers failed");
  }
}

}  // namespace

// The whole text must be a number from 0 to 65535; "8080x", "-1" and an unset variable all give
// PORT.
int default_port() {
  const std::string text = util::env_or("LUMETRA_PORT", "");
  int port = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
  if (text.empty() || error != std::errc{} || end != text.data() + text.size() || port < 0 ||
      port > 65535)
    return PORT;
  return port;
}

struct ServerThread::Impl {
  Impl(std::string host, int port, Routes routes)
      : host(std::move(host)), port(port), core(std::move(routes), false) {}
  std::string host;
  int port;
  HttpCore core;
  std::thread thread;
  std::thread beside;
};

ServerThread::ServerThread(std::string host, int port)
    : ServerThread(std::move(host), port, build_route_table()) {}

ServerThread::ServerThread(std::string host, int port, Routes routes)
    : impl_(std::make_unique<Impl>(std::move(host), port, std::move(routes))) {}

// A std::thread destroyed while joinable ends the program, so stop joins both threads first.
ServerThread::~ServerThread() { stop(); }

bool ServerThread::start(std::string* error) {
  std::string reason;
  if (!impl_->core.bind(impl_->host, impl_->port, reason)) {
    if (error) *error = reason;
    return false;
  }
  // Takes over the port the core reports after binding, so url() and port() agree with it even if
  // another number was asked for.
  impl_->port = impl_->core.port();
  impl_->thread = std::thread([this] { impl_->core.listen(); });
  return true;
}

void ServerThread::run_beside(std::function<void()> work) {
  // Assigning to a joinable std::thread would end the program, so earlier work is waited for,
  // which can block the caller.
  if (impl_->beside.joinable()) impl_->beside.join();
  impl_->beside = std::thread(std::move(work));
}

// The core is told to stop before the join, which waits for listen() to return. Work started
// beside the server is waited for, not cancelled. A second call finds nothing joinable and does
// nothing.
void ServerThread::stop() {
  if (impl_->thread.joinable()) {
    impl_->core.stop();
    impl_->thread.join();
  }
  if (impl_->beside.joinable()) impl_->beside.join();
}

std::string ServerThread::url() const { return url_of(impl_->host, impl_->port); }

int ServerThread::port() const { return impl_->port; }

std::unique_ptr<ServerThread> serve(const std::string& host, int port, bool block,
                                    const ReadyCallback& on_ready) {
  add_feature_hooks();
  if (!block) {
    auto gate = std::make_shared<StartGate>();
    auto thread = std::make_unique<ServerThread>(host, port, gated(build_route_table(), gate));
    std::string error;
    if (!thread->start(&error)) {
      std::fprintf(stderr, "%s\n", error.c_str());
      // A failed bind still returns the object, without a running server and without calling
      // on_ready; the blocking path below throws BindError instead.
      return thread;
    }
    thread->run_beside([gate] { warm_up(*gate); });
    if (on_ready) on_ready(thread->url());
    return thread;
  }
  auto gate = std::make_shared<StartGate>();
  HttpCore core(gated(build_route_table(), gate), true);
  std::string error;
  if (!core.bind(host, port, error)) throw BindError(error);
  std::thread tasks([gate] { warm_up(*gate); });
  // Called after the bind, so the port is known, but before listen() takes over this thread.
  if (on_ready) on_ready(url_of(host, core.port()));
  core.listen();
  // Runs once listen() has returned, and waits for start-up work that is still going on.
  tasks.join();
  return nullptr;
}

}  // namespace lumetra::server
