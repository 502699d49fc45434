#pragma once
// HTTP/1.1 as the master server speaks it, over a plain or a TLS stream: requests with a
// Content-Length body (no chunked bodies), keep-alive, deadlines for the head and the body, a
// body limit chosen per request before the body is read, answers from memory or a file.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/socket.hpp"

namespace lumetra::master {

using Clock = std::chrono::steady_clock;

// A connection's bytes, with a deadline on every wait.
class Stream {
 public:
  virtual ~Stream() = default;
  // Up to size bytes: the count, 0 at the end, -1 on an error or when deadline passed.
  virtual long read(char* data, std::size_t size, Clock::time_point deadline) = 0;
  virtual bool write_all(const char* data, std::size_t size, Clock::time_point deadline) = 0;
};

class PlainStream final : public Stream {
 public:
  // stop, when given, ends every wait soon after it turns true
  explicit PlainStream(platform::SocketHandle sock, const std::atomic<bool>* stop = nullptr)
      : sock_(sock), stop_(stop) {}
  long read(char* data, std::size_t size, Clock::time_point deadline) override;
  bool write_all(const char* data, std::size_t size, Clock::time_point deadline) override;

 private:
  platform::SocketHandle sock_;
  const std::atomic<bool>* stop_;
};

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Request {
  std::string method;
  std::string path;   // percent-decoded, without the query
  std::string query;  // raw text after "?"
  Headers headers;    // names in lower case
  std::string body;
  std::string remote_ip;
  bool tls = false;

  std::string header(std::string_view name) const;  // name in lower case; "" when absent
};

struct Response {
  int status = 200;
  std::string content_type = "application/json";
  std::string body;
  Headers headers;
  std::filesystem::path file;  // when set, the body is this file's content

  static Response json(int status, std::string body);
};

struct HttpLimits {
  std::size_t max_head_bytes = 16 << 10;
  // Peers whose X-Forwarded-For is believed (a reverse proxy in front of this server).
  std::vector<std::string> trusted_proxies;
  std::chrono::milliseconds head_deadline{10000};  // first byte to the blank line
  // The first request's head is due by then as well (its connection's deadline, counted from
  // when it was accepted, so a late first byte buys no time); unset: no such bound.
  std::chrono::steady_clock::time_point first_head_due{};
  std::chrono::milliseconds idle{15000};           // between requests on one connection
  std::chrono::milliseconds body_deadline{120000}; // the whole body
  // After body_grace, a body slower than this on average is dropped (0: no minimum).
  std::uint64_t body_min_bytes_per_s = 0;
  std::chrono::milliseconds body_grace{5000};
  std::chrono::milliseconds write_deadline{60000}; // each piece of an answer
  int max_requests = 100;                          // on one connection
};

struct HttpHandler {
  // The largest body this request may send (looked at before the body is read).
  std::function<std::size_t(const Request&)> body_limit;
  // Looked at with the head and the announced body length, before any of the body is read:
  // an answer here (a missing token, a full account) goes out at once and ends the
  // connection, the body unread. Optional.
  std::function<std::optional<Response>(const Request&, std::uint64_t length)> admit;
  std::function<Response(Request&)> handle;
  // Headers added to every answer of this request (CORS).
  std::function<void(const Request&, Response&)> decorate;
  // One line per request: called after the answer went out.
  std::function<void(const Request&, int status, std::uint64_t bytes, std::int64_t micros)> log;
};

// Serves requests on the stream until it closes, a limit is reached or stop() says so.
void serve_http(Stream& stream, const std::string& remote_ip, bool tls, const HttpHandler& handler,
                const HttpLimits& limits, const std::function<bool()>& stopping);

// The client's address: the peer's own, or, when the peer is a trusted proxy, the rightmost
// address of X-Forwarded-For that is not a trusted proxy itself (the leftmost when all are).
// Addresses are compared as written, an IPv4 address mapped into IPv6 as the IPv4 one.
std::string client_address(const std::string& peer, const std::string& forwarded_for,
                           const std::vector<std::string>& trusted);

const char* reason_phrase(int status);
std::string percent_decode(std::string_view text);

}  // namespace lumetra::master
