#pragma once
// The HTTP listener: binds, serves each connection on a thread of its own and hands every
// request to the route table through the server's request rules.
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "lumetra/server/routes.hpp"

namespace lumetra::server {

// What one connection may cost.
struct ServerLimits {
  int backlog = 4096;                          // connections the kernel queues before accept
  std::size_t keep_alive_requests = 1000;      // requests on one connection, then it closes
  std::chrono::milliseconds keep_alive_idle{5000};  // wait for the next request
  std::size_t max_head_bytes = 65536;          // request line and header lines together
  std::size_t max_headers = 100;               // header lines
  std::chrono::milliseconds head_deadline{10000};   // from the first byte to the blank line
  std::chrono::milliseconds body_deadline{60000};   // from the blank line to the body's end
  std::chrono::milliseconds io_timeout{5000};  // one wait for the peer to send or take data
  std::size_t senders = 4;  // slices of answers held in memory that are sent at the same time
};

class HttpCore {
 public:
  // log_requests: one line per request on standard error.
  HttpCore(Routes routes, bool log_requests, ServerLimits limits = {});
  ~HttpCore();
  HttpCore(const HttpCore&) = delete;
  HttpCore& operator=(const HttpCore&) = delete;

  // Binds host:port (0: a free port). On failure returns false with the reason in error.
  bool bind(const std::string& host, int port, std::string& error);
  // The bound port.
  int port() const;
  // Serves until stop(); returns false when the socket failed.
  bool listen();
  // Stops accepting and waits for open connections to end.
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace lumetra::server
