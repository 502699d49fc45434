/*
 * Runs a real HTTP server on a background thread and answers from routes that tests register, even
 * while it is running. A request passes from the library's catch-all handlers to Impl::handle(),
 * which records it, picks a route with find(), runs its handler and waits out any delay; deliver()
 * then sends the body whole, in pieces or cut short. One mutex guards the routes, the recorded
 * requests and the stopping flag. Shutdown sets that flag first, so that sleeping answers wake and
 * their threads can be joined.
 */
#include "support/fake_service.hpp"

#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace lumetra::testing {
namespace {

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
           return std::tolower(x) == std::tolower(y);
         });
}

// One thread per connection, all joined when the server stops: a slow or sleeping handler
// never holds up another request.
class ThreadPerConnection : public httplib::TaskQueue {
 public:
  // A finished thread stays in the list until shutdown() joins it.
  void enqueue(std::function<void()> fn) override {
    std::lock_guard lock(mutex_);
    threads_.emplace_back(std::move(fn));
  }
  void shutdown() override {
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(mutex_);
      threads.swap(threads_);
    }
    for (auto& t : threads) t.join();
  }

 private:
  std::mutex mutex_;
  std::vector<std::thread> threads_;
};

struct Route {
  std::string method;
  std::string path;
  bool prefix = false;
  FakeHandler handler;
};

bool method_matches(const std::string& route, const std::string& method) {
  // The HEAD rule works one way: a route declared for HEAD does not answer GET.
  return route == "*" || route == method || (route == "GET" && method == "HEAD");
}

}  // namespace

std::string FakeRequest::header(std::string_view name) const {
  // When a header is repeated, the first one received is returned.
  for (const auto& [key, value] : headers)
    if (iequals(key, name)) return value;
  return {};
}

FakeResponse FakeResponse::text(std::string body, int status) {
  FakeResponse r;
  r.status = status;
  r.body = std::move(body);
  r.headers.emplace_back("Content-Type", "text/plain; charset=utf-8");
  return r;
}

FakeResponse FakeResponse::json(std::string body, int status) {
  FakeResponse r;
  r.status = status;
  r.body = std::move(body);
  r.headers.emplace_back("Content-Type", "application/json");
  return r;
}

FakeResponse FakeResponse::bytes(std::string body, std::string content_type) {
  FakeResponse r;
  r.body = std::move(body);
  r.headers.emplace_back("Content-Type", std::move(content_type));
  return r;
}

struct FakeService::Impl {
  httplib::Server server;
  std::thread listener;
  int port = 0;

  mutable std::mutex mutex;
  std::condition_variable stopped_cv;
  bool stopping = false;
  std::vector<Route> routes;
  std::vector<FakeRequest> received;

  // Waits, but wakes at once when the service shuts down; false then.
  bool pause(std::chrono::milliseconds duration) {
    std::unique_lock lock(mutex);
    // wait_for returns the value of the condition, so a full wait gives true and a shutdown false.
    // Checking the flag also covers a stop that came before the wait began.
    return !stopped_cv.wait_for(lock, duration, [this] { return stopping; });
  }
  bool is_stopping() {
    std::lock_guard lock(mutex);
    return stopping;
  }

  // Returns a copy of the handler, so it runs without the mutex: a handler may itself call on() or
  // requests() without deadlock, and a growing route list cannot move it away.
  std::optional<FakeHandler> find(const std::string& method, const std::string& path) const {
    std::lock_guard lock(mutex);
    const Route* best = nullptr;
    for (const auto& route : routes) {
      if (!method_matches(route.method, method)) continue;
      if (!route.prefix) {
        if (route.path == path) best = &route;
        continue;
      }
      if (path.compare(0, route.path.size(), route.path) != 0) continue;
      // For "/a/b/c", the prefix "/a/b/" (5 characters) beats "/a/" (3) in whichever order they
      // were declared, and >= lets the later of two equal lengths win. An exact match already held
      // in best has prefix false, so no prefix replaces it.
      if (!best || (best->prefix && route.path.size() >= best->path.size())) best = &route;
    }
    if (!best) return std::nullopt;
    return best->handler;
  }

  void handle(const httplib::Request& req, httplib::Response& res) {
    FakeRequest request;
    request.method = req.method;
    // Splits the raw target: "/games?q=a%20b" gives the path "/games" and the query "q=a%20b".
    // Without a question mark, npos makes substr take the whole target as the path.
    const auto question = req.target.find('?');
    request.path = req.target.substr(0, question);
    request.query = question == std::string::npos ? "" : req.target.substr(question + 1);
    for (const auto& [name, value] : req.headers) {
      // the server library adds these of its own
      if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" ||
          name == "LOCAL_PORT")
        continue;
      request.headers.emplace_back(name, value);
    }
    request.body = req.body;
    {
      std::lock_guard lock(mutex);
      received.push_back(request);
    }
    auto handler = find(request.method, request.path);
    FakeResponse answer = handler ? (*handler)(request) : FakeResponse::text("not found", 404);
    // A delay broken off by shutdown answers 503 instead of the declared response.
    if (answer.delay.count() > 0 && !pause(answer.delay)) {
      res.status = 503;
      return;
    }
    deliver(std::move(answer), res);
  }

  void deliver(FakeResponse answer, httplib::Response& res) {
    res.status = answer.status;
    std::string content_type = "text/plain";
    for (const auto& [name, value] : answer.headers) {
      if (iequals(name, "Content-Type")) {
        content_type = value;
      } else if (!iequals(name, "Content-Length") && !iequals(name, "Transfer-Encoding")) {
        res.headers.emplace(name, value);
      }
    }
    // A pause alone does not leave this path; it only matters together with one of these three.
    const bool plain = !answer.chunked && answer.piece == 0 && !answer.drop_after;
    if (plain) {
      res.set_content(answer.body, content_type);
      return;
    }
    // The library calls the provider after this function has returned, so the response must be
    // kept alive by the lambdas.
    auto shared = std::make_shared<FakeResponse>(std::move(answer));
    // Sends the next piece from offset; false closes the connection there.
    auto send = [this, shared](std::size_t offset, httplib::DataSink& sink) {
      const auto& a = *shared;
      // With a body of 10 bytes, piece 4 and drop_after 6, the calls send 4 bytes, then 2, and the
      // third finds offset 6 at the limit and closes the connection.
      const std::size_t limit = std::min(a.body.size(), a.drop_after.value_or(a.body.size()));
      if (offset >= limit || is_stopping()) return false;
      std::size_t n = a.piece ? std::min(a.piece, limit - offset) : limit - offset;
      if (!sink.write(a.body.data() + offset, n)) return false;
      // No pause follows the end of the body, so the last piece does not hold up completion.
      if (offset + n < a.body.size() && a.pause.count() > 0 && !pause(a.pause)) return false;
      return true;
    };
    if (!shared->chunked) {
      // Announces the full body size even when drop_after cuts it, so the client sees fewer bytes
      // than promised.
      res.set_content_provider(shared->body.size(), content_type,
                               [send](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                 return send(offset, sink);
                               });
      return;
    }
    res.set_chunked_content_provider(content_type,
                                     [send, shared](std::size_t offset, httplib::DataSink& sink) {
                                       // done() writes the closing chunk. With drop_after set it
                                       // is not reached, so the connection ends without that chunk
                                       // and the client can tell the body is incomplete.
                                       if (offset >= shared->body.size() && !shared->drop_after) {
                                         sink.done();
                                         return true;
                                       }
                                       return send(offset, sink);
                                     });
  }
};

FakeService::FakeService() : impl_(std::make_unique<Impl>()) {
  auto& server = impl_->server;
  server.new_task_queue = [] { return new ThreadPerConnection(); };
  server.set_tcp_nodelay(true);
  // Short timeouts limit how long shutdown waits for threads sitting on idle or stalled
  // connections.
  server.set_keep_alive_timeout(1);
  server.set_read_timeout(std::chrono::seconds(2));
  server.set_write_timeout(std::chrono::seconds(2));
  // The library would cut bodies to a Range header by itself; a fake answers as declared.
  server.set_pre_routing_handler([](const httplib::Request& req, httplib::Response&) {
    const_cast<httplib::Request&>(req).ranges.clear();
    // Unhandled lets the request go on to the handlers registered below.
    return httplib::Server::HandlerResponse::Unhandled;
  });
  auto dispatch = [impl = impl_.get()](const httplib::Request& req, httplib::Response& res) {
    impl->handle(req, res);
  };
  // The patterns match any path because routing is done by find(); the library passes HEAD to the
  // Get handlers too.
  server.Get(".*", dispatch);
  server.Post(".*", dispatch);
  server.Put(".*", dispatch);
  server.Patch(".*", dispatch);
  server.Delete(".*", dispatch);
  server.Options(".*", dispatch);
  // Binding before the listener thread starts means the port is known to url() from the outset.
  impl_->port = server.bind_to_any_port("127.0.0.1");
  if (impl_->port <= 0) throw std::runtime_error("fake service: cannot bind 127.0.0.1");
  impl_->listener = std::thread([&server] { server.listen_after_bind(); });
  // stop() does nothing before the accept loop runs, so the service is only handed out then.
  for (int i = 0; i < 5000 && !server.is_running(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeService::~FakeService() {
  {
    // The flag must be set before stop() and the join: the listener thread ends only after the
    // connection threads, which could otherwise sleep through a long delay or pause.
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
  }
  impl_->stopped_cv.notify_all();
  impl_->server.stop();
  if (impl_->listener.joinable()) impl_->listener.join();
}

std::string FakeService::url() const { return "http://127.0.0.1:" + std::to_string(impl_->port); }

int FakeService::port() const { return impl_->port; }

void FakeService::on(std::string method, std::string path, FakeHandler handler) {
  std::lock_guard lock(impl_->mutex);
  impl_->routes.push_back({std::move(method), std::move(path), false, std::move(handler)});
}

void FakeService::on(std::string method, std::string path, FakeResponse response) {
  // The handler keeps the response and returns a fresh copy for each request, so it answers any
  // number of them.
  on(std::move(method), std::move(path),
     [response = std::move(response)](const FakeRequest&) { return response; });
}

void FakeService::on_prefix(std::string method, std::string prefix, FakeHandler handler) {
  std::lock_guard lock(impl_->mutex);
  impl_->routes.push_back({std::move(method), std::move(prefix), true, std::move(handler)});
}

std::vector<FakeRequest> FakeService::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->received;
}

std::vector<FakeRequest> FakeService::requests_to(std::string_view path) const {
  std::lock_guard lock(impl_->mutex);
  std::vector<FakeRequest> out;
  for (const auto& r : impl_->received)
    if (r.path == path) out.push_back(r);
  return out;
}

void FakeService::clear_requests() {
  std::lock_guard lock(impl_->mutex);
  impl_->received.clear();
}

}  // namespace lumetra::testing
