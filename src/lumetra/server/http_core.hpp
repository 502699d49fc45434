#pragma once
// The HTTP listener: binds, serves each connection on a thread of its own and hands every
// request to the route table through the server's request rules.
#include <memory>
#include <string>

#include "lumetra/server/routes.hpp"

namespace lumetra::server {

class HttpCore {
 public:
  // log_requests: one line per request on standard error.
  HttpCore(Routes routes, bool log_requests);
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
