#include "lumetra/server/serve.hpp"

#include <charconv>
#include <cstdio>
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

// The start-up tasks, then the first answers of a large library made ahead of the page.
void warm_up() {
  try {
    run_startup_tasks();
    prepare_state_answer();
  } catch (...) {  // the warm-up thread's boundary: the server answers without it
    util::log_current_failure("startup", "warming up failed");
  }
}

}  // namespace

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

ServerThread::~ServerThread() { stop(); }

bool ServerThread::start(std::string* error) {
  std::string reason;
  if (!impl_->core.bind(impl_->host, impl_->port, reason)) {
    if (error) *error = reason;
    return false;
  }
  impl_->port = impl_->core.port();
  impl_->thread = std::thread([this] { impl_->core.listen(); });
  return true;
}

void ServerThread::run_beside(std::function<void()> work) {
  if (impl_->beside.joinable()) impl_->beside.join();
  impl_->beside = std::thread(std::move(work));
}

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
    auto thread = std::make_unique<ServerThread>(host, port);
    std::string error;
    if (!thread->start(&error)) {
      std::fprintf(stderr, "%s\n", error.c_str());
      return thread;
    }
    thread->run_beside(warm_up);
    if (on_ready) on_ready(thread->url());
    return thread;
  }
  HttpCore core(build_route_table(), true);
  std::string error;
  if (!core.bind(host, port, error)) throw BindError(error);
  std::thread tasks(warm_up);
  if (on_ready) on_ready(url_of(host, core.port()));
  core.listen();
  tasks.join();
  return nullptr;
}

}  // namespace lumetra::server
