// The only place that knows the HTTP library. It serves one thread per connection, reads
// bodies under the size limit and leaves every answer (ranges included) to the request rules.
#include "lumetra/server/http_core.hpp"

#include <httplib.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <mutex>
#include <thread>

#include "lumetra/server/request_rules.hpp"
#include "platform/clock.hpp"
#include "platform/socket.hpp"

namespace lumetra::server {

namespace {

// Every connection gets a detached thread of its own; shutdown waits until they have ended,
// since they use the server object.
class ThreadPerConnection : public httplib::TaskQueue {
 public:
  void enqueue(std::function<void()> task) override {
    auto state = state_;
    {
      std::lock_guard lock(state->mutex);
      ++state->running;
    }
    auto run = [state, task = std::move(task)] {
      task();
      std::lock_guard lock(state->mutex);
      if (--state->running == 0) state->idle.notify_all();
    };
    try {
      std::thread(run).detach();
    } catch (const std::system_error&) {
      run();  // no thread to be had: serve this connection on the accepting thread
    }
  }

  void shutdown() override {
    std::unique_lock lock(state_->mutex);
    state_->idle.wait(lock, [&] { return state_->running == 0; });
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable idle;
    int running = 0;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

std::string query_of(const std::string& target) {
  const auto mark = target.find('?');
  return mark == std::string::npos ? std::string{} : target.substr(mark + 1);
}

Request to_request(const httplib::Request& req) {
  Request request;
  request.method = req.method == "HEAD" ? "GET" : req.method;
  request.path = req.path;
  request.query = parse_query(query_of(req.target));
  request.headers.assign(req.headers.begin(), req.headers.end());
  return request;
}

bool stream_file(const Response& answer, httplib::Response& res) {
  auto in = std::make_shared<std::ifstream>(answer.file, std::ios::binary);
  if (!*in) return false;
  const std::uint64_t start = answer.file_offset;
  res.set_content_provider(
      answer.file_length, answer.content_type,
      [in, start](size_t offset, size_t length, httplib::DataSink& sink) {
        char buffer[65536];
        in->seekg(static_cast<std::streamoff>(start + offset));
        in->read(buffer, static_cast<std::streamsize>(std::min(length, sizeof buffer)));
        const auto got = in->gcount();
        if (got <= 0) return false;  // the file shrank under us: drop the connection
        return sink.write(buffer, static_cast<size_t>(got));
      });
  return true;
}

void to_response(const Response& answer, httplib::Response& res) {
  res.status = answer.status;
  for (const auto& [name, value] : answer.headers) res.set_header(name, value);
  if (!answer.file.empty() && answer.file_length > 0) {
    if (stream_file(answer, res)) return;
    res.status = 404;
    res.set_content("Not Found", "text/plain; charset=utf-8");
    return;
  }
  if (!answer.content_type.empty())
    res.set_content(answer.body, answer.content_type);
  else
    res.body = answer.body;
}

std::string log_time() {
  std::time_t now = std::time(nullptr);
  const auto parts = platform::local_fields(now);
  if (!parts) return "-";
  char text[64];
  std::strftime(text, sizeof text, "%d/%b/%Y %H:%M:%S", &*parts);
  return text;
}

void log_request(const httplib::Request& req, const httplib::Response& res) {
  const std::string size = res.get_header_value("Content-Length");
  std::fprintf(stderr, "%s - - [%s] \"%s %s %s\" %d %s\n", req.remote_addr.c_str(),
               log_time().c_str(), req.method.c_str(), req.target.c_str(), req.version.c_str(),
               res.status, size.empty() ? "-" : size.c_str());
}

const char* kGenericError =
    "<!DOCTYPE html>\n<html><head><title>Error</title></head><body>"
    "<h1>500 Internal Server Error</h1><p>The server could not complete the request.</p>"
    "</body></html>\n";

}  // namespace

struct HttpCore::Impl {
  httplib::Server server;
  Routes routes;
  int port = 0;

  void answer(const httplib::Request& req, httplib::Response& res, std::string_view body) {
    Request request = to_request(req);
    to_response(dispatch(routes, request, req.get_header_value("Content-Type"), body, port), res);
  }

  // Reads a POST body, refusing (413) more than the limit; a chunked body is read on and
  // thrown away up to a bound so the answer still reaches the client.
  void answer_post(const httplib::Request& req, httplib::Response& res,
                   const httplib::ContentReader& reader) {
    // A request with neither Content-Length nor chunked coding has no body; the library would
    // wait for the connection to close instead.
    if (!req.has_header("Content-Length") &&
        req.get_header_value("Transfer-Encoding").find("chunked") == std::string::npos)
      return answer(req, res, {});
    std::string body;
    bool too_large = false;
    std::size_t discarded = 0;
    const bool complete = reader([&](const char* data, size_t length) {
      if (!too_large && body.size() + length <= kMaxBody) {
        body.append(data, length);
        return true;
      }
      too_large = true;
      body.clear();
      discarded += length;
      return discarded <= 4 * kMaxBody;
    });
    if (too_large || res.status == 413) return to_response(refusal(413, "request body too large"), res);
    if (!complete) return to_response(refusal(400, "incomplete request body"), res);
    answer(req, res, body);
  }

  void configure(bool log_requests) {
    server.new_task_queue = [] { return new ThreadPerConnection; };
    server.set_tcp_nodelay(true);
    // Only SO_REUSEADDR: the library's default adds SO_REUSEPORT, which would let a second
    // program bind a port that is already taken.
    server.set_socket_options(
        [](socket_t sock) { platform::set_listen_socket_options(sock); });
    server.set_payload_max_length(kMaxBody);
    // Ranges are answered by the file responder; the library would apply them to every answer.
    server.set_pre_routing_handler([](const httplib::Request& req, httplib::Response& res) {
      const_cast<httplib::Request&>(req).ranges.clear();
      if (req.method == "GET" || req.method == "HEAD" || req.method == "POST")
        return httplib::Server::HandlerResponse::Unhandled;
      to_response(refusal(405, "method not allowed"), res);
      return httplib::Server::HandlerResponse::Handled;
    });
    server.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
      answer(req, res, {});
    });
    server.Post(".*", [this](const httplib::Request& req, httplib::Response& res,
                             const httplib::ContentReader& reader) { answer_post(req, res, reader); });
    server.set_exception_handler(
        [](const httplib::Request& req, httplib::Response& res, std::exception_ptr fault) {
          try {
            std::rethrow_exception(fault);
          } catch (const std::exception& e) {
            std::fprintf(stderr, "error in %s %s: %s\n", req.method.c_str(), req.path.c_str(),
                         e.what());
          } catch (...) {
            std::fprintf(stderr, "error in %s %s\n", req.method.c_str(), req.path.c_str());
          }
          res.status = 500;
          res.set_content(kGenericError, "text/html; charset=utf-8");
        });
    // Refusals the library makes itself (a malformed request line, say) get a short text;
    // answers of our own, bodiless ones included, are left as they are.
    server.set_error_handler(httplib::Server::HandlerWithResponse(
        [](const httplib::Request&, httplib::Response& res) {
      if (!res.body.empty() || res.status == 404 || res.status == 416 || res.status == 405)
        return httplib::Server::HandlerResponse::Unhandled;
      res.set_content("Request refused (" + std::to_string(res.status) + ")", "text/plain; charset=utf-8");
      return httplib::Server::HandlerResponse::Handled;
    }));
    if (log_requests) server.set_logger(log_request);
  }
};

HttpCore::HttpCore(Routes routes, bool log_requests) : impl_(std::make_unique<Impl>()) {
  impl_->routes = std::move(routes);
  impl_->configure(log_requests);
}

HttpCore::~HttpCore() = default;

bool HttpCore::bind(const std::string& host, int port, std::string& error) {
  errno = 0;
  int bound = port == 0 ? impl_->server.bind_to_any_port(host)
                        : (impl_->server.bind_to_port(host, port) ? port : -1);
  if (bound <= 0) {
    const int reason = errno;
    error = "could not bind " + host + ":" + std::to_string(port) + ": " +
            (reason ? std::strerror(reason) : "unknown error");
    return false;
  }
  impl_->port = bound;
  return true;
}

int HttpCore::port() const { return impl_->port; }

bool HttpCore::listen() { return impl_->server.listen_after_bind(); }

void HttpCore::stop() { impl_->server.stop(); }

}  // namespace lumetra::server
