// The only place that knows the HTTP library. It serves one thread per connection, reads
// bodies under the size limit and leaves every answer (ranges included) to the request rules.
#include "lumetra/server/http_core.hpp"

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <mutex>
#include <thread>

#include "lumetra/server/request_rules.hpp"
#include "platform/clock.hpp"
#include "platform/socket.hpp"
#include "util/turns.hpp"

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

// Only SO_REUSEADDR: the library's default adds SO_REUSEPORT, which would let a second
// program bind a port that is already taken.
void socket_options(socket_t sock) { platform::reuse_address(sock); }

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Waits are cut into slices so a stopping server is noticed soon.
constexpr milliseconds kSlice{100};

const char* reason_phrase(int status) {
  switch (status) {
    case 400: return "Bad Request";
    case 408: return "Request Timeout";
    case 413: return "Payload Too Large";
    case 431: return "Request Header Fields Too Large";
    default: return "Error";
  }
}

// One connection as the HTTP library reads and writes it. Bytes received stay in a buffer
// that lives as long as the connection, so requests sent back to back (pipelined) are all
// read in turn; the head of each request is read here first, under the limits, before the
// library parses it.
class Connection final : public httplib::Stream {
 public:
  enum class Head { complete, closed, too_large, timed_out };

  Connection(socket_t sock, const ServerLimits& limits,
             const std::atomic<socket_t>& listener)
      : sock_(sock), limits_(limits), listener_(listener) {}

  bool is_readable() const override {
    return pos_ < buffer_.size() ||
           platform::wait_readable(sock_, limits_.io_timeout) == platform::Wait::ready;
  }
  bool is_writable() const override {
    return platform::wait_writable(sock_, limits_.io_timeout) == platform::Wait::ready;
  }

  ssize_t read(char* ptr, size_t size) override {
    if (pos_ < buffer_.size()) {
      const std::size_t n = std::min(size, buffer_.size() - pos_);
      std::memcpy(ptr, buffer_.data() + pos_, n);
      pos_ += n;
      consumed_ += n;
      return static_cast<ssize_t>(n);
    }
    // the body: from the socket, until the request's deadline
    const auto left = std::chrono::duration_cast<milliseconds>(deadline_ - Clock::now());
    if (left.count() <= 0) return -1;
    if (platform::wait_readable(sock_, std::min(left, limits_.io_timeout)) !=
        platform::Wait::ready)
      return -1;
    const long n = platform::receive_some(sock_, ptr, size);
    if (n > 0) consumed_ += static_cast<std::size_t>(n);
    return n;
  }

  // Never waits past io_timeout for the peer to take data: a client that stops reading is
  // dropped then, instead of holding a blocked send (and whatever turn it holds) forever.
  ssize_t write(const char* ptr, size_t size) override {
    if (size == 0) return 0;
    for (;;) {
      if (!is_writable()) return -1;
      const long n = platform::send_now(sock_, ptr, size);
      if (n != 0) return n;
    }
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    platform::peer_address(sock_, ip, port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    platform::local_address(sock_, ip, port);
  }
  socket_t socket() const override { return sock_; }

  // Waits for the first byte of the next request: false when the peer closed, stayed idle
  // too long, or the server is stopping.
  bool wait_for_request() {
    if (pos_ < buffer_.size()) return true;
    return wait_until(Clock::now() + limits_.keep_alive_idle) && fill() > 0;
  }

  // Reads until the buffer holds the whole head of the next request (up to its blank line).
  Head read_head() {
    const auto deadline = Clock::now() + limits_.head_deadline;
    std::size_t searched = pos_;
    for (;;) {
      // the head ends at its first empty line, which follows a line feed
      const auto end = buffer_.find("\n\r\n", searched);
      if (end != std::string::npos) {
        head_size_ = end + 3 - pos_;
        if (head_size_ > limits_.max_head_bytes) return Head::too_large;
        return Head::complete;
      }
      if (buffer_.size() - pos_ > limits_.max_head_bytes) return Head::too_large;
      searched = std::max(pos_, buffer_.size() >= 2 ? buffer_.size() - 2 : 0);
      if (!wait_until(deadline)) return stopping() ? Head::closed : Head::timed_out;
      if (fill() <= 0) return Head::closed;
    }
  }

  std::string_view head() const { return std::string_view(buffer_).substr(pos_, head_size_); }

  // Starts the request whose head was read: counting what the library consumes from here.
  void begin_request() {
    consumed_ = 0;
    deadline_ = Clock::now() + limits_.body_deadline;
  }
  std::size_t consumed() const { return consumed_; }
  std::size_t head_size() const { return head_size_; }

  // Drops what was read; the next request starts with fresh bytes from the socket.
  void compact() {
    buffer_.erase(0, pos_);
    pos_ = 0;
  }

  // A refusal made before the library saw the request; the connection closes after it.
  void refuse(int status, std::string_view error) {
    const Response answer = refusal(status, error);
    std::string text = "HTTP/1.1 " + std::to_string(status) + " " + reason_phrase(status) +
                       "\r\nContent-Type: " + answer.content_type +
                       "\r\nContent-Length: " + std::to_string(answer.body.size()) +
                       "\r\nConnection: close\r\n\r\n" + answer.body;
    for (std::size_t sent = 0; sent < text.size();) {
      const ssize_t n = write(text.data() + sent, text.size() - sent);
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
  }

  bool stopping() const { return listener_ == INVALID_SOCKET; }

 private:
  // Waits in slices for data to read until deadline; false on time-out, error or stop.
  bool wait_until(Clock::time_point deadline) {
    for (;;) {
      if (stopping()) return false;
      const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return false;
      switch (platform::wait_readable(sock_, std::min(left, kSlice))) {
        case platform::Wait::ready: return true;
        case platform::Wait::failed: return false;
        case platform::Wait::timeout: break;
      }
    }
  }

  // Appends what the socket has to the buffer: the count, 0 at the peer's end, -1 on error.
  long fill() {
    if (pos_ == buffer_.size()) {
      buffer_.clear();
      pos_ = 0;
    }
    const std::size_t had = buffer_.size();
    buffer_.resize(had + 16384);
    const long n = platform::receive_some(sock_, buffer_.data() + had, 16384);
    buffer_.resize(had + static_cast<std::size_t>(std::max(n, 0L)));
    return n;
  }

  socket_t sock_;
  const ServerLimits& limits_;
  const std::atomic<socket_t>& listener_;
  std::string buffer_;
  std::size_t pos_ = 0;        // next byte to hand out
  std::size_t head_size_ = 0;  // of the request being served
  std::size_t consumed_ = 0;   // handed out since begin_request
  Clock::time_point deadline_ = Clock::now();
};

// The library's server with connections served by Connection, and the listening socket at
// hand for its queue length.
class Listener : public httplib::Server {
 public:
  explicit Listener(const ServerLimits& limits) : limits_(limits) {}

  socket_t listening_socket() const { return svr_sock_; }
  // Called on the first request of a connection whose head the library has parsed.
  std::function<void(httplib::Request&)> on_request;

 private:
  bool process_and_close_socket(socket_t sock) override {
    Connection connection(sock, limits_, svr_sock_);
    bool ok = true;
    bool unread = false;  // request bytes may be left unread: close gently
    for (std::size_t served = 0; served < limits_.keep_alive_requests; ++served) {
      if (!connection.wait_for_request()) break;
      const auto head = connection.read_head();
      if (head == Connection::Head::closed) break;
      if (head != Connection::Head::complete) {
        connection.refuse(head == Connection::Head::too_large ? 431 : 408,
                          head == Connection::Head::too_large ? "request head too large"
                                                              : "request head too slow");
        unread = true;
        break;
      }
      const HeadCheck check = check_request_head(connection.head(), limits_.max_headers);
      if (check.status != 0) {
        connection.refuse(check.status, check.error);
        unread = true;
        break;
      }
      // a chunked body's end is only known to the library: the connection closes after it
      const bool last = served + 1 == limits_.keep_alive_requests || check.chunked;
      bool closed = false, parsed = false;
      connection.begin_request();
      ok = process_request(connection, last, closed, [&](httplib::Request& req) {
        parsed = true;
        if (on_request) on_request(req);
      });
      const std::size_t expected =
          connection.head_size() + static_cast<std::size_t>(check.content_length.value_or(0));
      if (connection.consumed() != expected) unread = true;
      if (!ok || closed || last || !parsed || unread) break;
      connection.compact();
    }
    if (unread)
      platform::close_socket_lingering(sock, milliseconds(2000), 2 * kMaxBody);
    else
      platform::close_socket(sock);
    return ok;
  }

  const ServerLimits& limits_;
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

// Answers held in memory go out a slice at a time, and only a few slices are sent at once,
// in the order they were asked for. With hundreds of clients asking for the library at once,
// every answer keeps moving at an even pace instead of a few taking the machine while the
// rest starve past their clients' time-outs.
constexpr std::size_t kSendSlice = 256 * 1024;

void to_response(const Response& answer, httplib::Response& res, util::Turns& turns) {
  res.status = answer.status;
  for (const auto& [name, value] : answer.headers) res.set_header(name, value);
  if (!answer.file.empty() && answer.file_length > 0) {
    if (stream_file(answer, res)) return;
    res.status = 404;
    res.set_content("Not Found", "text/plain; charset=utf-8");
    return;
  }
  if (answer.shared_body) {
    // sent from the shared text itself: no copy per request
    auto text = answer.shared_body;
    res.set_content_provider(
        text->size(), answer.content_type,
        [text, &turns](size_t offset, size_t length, httplib::DataSink& sink) {
          const util::Turns::Turn turn(turns);
          return sink.write(text->data() + offset, std::min(length, kSendSlice));
        });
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
  explicit Impl(ServerLimits limits)
      : limits(limits), turns(limits.senders), server(this->limits) {}
  ServerLimits limits;
  util::Turns turns;  // outlives the connections, which the server's end waits for
  Listener server;
  Routes routes;
  int port = 0;
  std::atomic<bool> listened{false}, stop_asked{false}, listen_ended{false};

  void answer(const httplib::Request& req, httplib::Response& res, std::string_view body) {
    Request request = to_request(req);
    to_response(dispatch(routes, request, req.get_header_value("Content-Type"), body, port), res,
                turns);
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
    const std::size_t limit = routes.max_body(req.path);
    // the length is one run of digits (the head was checked before the library read it)
    if (req.has_header("Content-Length") &&
        std::strtoull(req.get_header_value("Content-Length").c_str(), nullptr, 10) > limit)
      return to_response(refusal(413, "request body too large"), res, turns);
    std::string body;
    bool too_large = false;
    std::size_t discarded = 0;
    const bool complete = reader([&](const char* data, size_t length) {
      if (!too_large && body.size() + length <= limit) {
        body.append(data, length);
        return true;
      }
      too_large = true;
      body.clear();
      discarded += length;
      return discarded <= 4 * kMaxBody;
    });
    if (too_large || res.status == 413)
      return to_response(refusal(413, "request body too large"), res, turns);
    if (!complete) return to_response(refusal(400, "incomplete request body"), res, turns);
    answer(req, res, body);
  }

  void configure(bool log_requests) {
    server.new_task_queue = [] { return new ThreadPerConnection; };
    server.set_keep_alive_max_count(limits.keep_alive_requests);
    server.on_request = [](httplib::Request& req) {
      // answers go out uncompressed: on loopback, compressing costs more time than the
      // bytes it saves (see bench/), and the library would pick brotli at its slowest
      req.headers.erase("Accept-Encoding");
    };
    server.set_tcp_nodelay(true);
    server.set_socket_options(socket_options);
    server.set_payload_max_length(kMaxBody);
    // Ranges are answered by the file responder; the library would apply them to every answer.
    server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
      const_cast<httplib::Request&>(req).ranges.clear();
      if (req.method == "GET" || req.method == "HEAD" || req.method == "POST")
        return httplib::Server::HandlerResponse::Unhandled;
      to_response(refusal(405, "method not allowed"), res, turns);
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

HttpCore::HttpCore(Routes routes, bool log_requests, ServerLimits limits)
    : impl_(std::make_unique<Impl>(limits)) {
  impl_->routes = std::move(routes);
  impl_->configure(log_requests);
}

HttpCore::~HttpCore() {
  // bound but never served: the library leaves the listening socket open
  const socket_t sock = impl_->server.listening_socket();
  if (!impl_->listened && sock != INVALID_SOCKET) platform::close_socket(sock);
}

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
  // the library listens with a queue of 5, far too short for a browser opening connections
  // in bursts, and for any load: connections beyond it are dropped and retried seconds later
  if (!platform::set_listen_backlog(impl_->server.listening_socket(), impl_->limits.backlog)) {
    error = "could not listen on " + host + ":" + std::to_string(port) + ": " +
            std::strerror(errno);
    return false;
  }
  return true;
}

int HttpCore::port() const { return impl_->port; }

bool HttpCore::listen() {
  impl_->listened = true;
  if (impl_->stop_asked) {
    impl_->listen_ended = true;
    return false;
  }
  const bool served = impl_->server.listen_after_bind();
  impl_->listen_ended = true;
  return served;
}

// The library ignores a stop that comes before its accept loop runs, and the loop would then
// never end: a stop asked while listen is starting waits for the loop to be running first.
void HttpCore::stop() {
  impl_->stop_asked = true;
  while (impl_->listened && !impl_->listen_ended && !impl_->server.is_running())
    std::this_thread::sleep_for(milliseconds(1));
  impl_->server.stop();
}

}  // namespace lumetra::server
