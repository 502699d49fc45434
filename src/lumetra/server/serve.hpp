#pragma once
// Starting the server: in the calling thread (headless mode) or on a background thread.
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "lumetra/server/routes.hpp"

namespace lumetra::server {

inline constexpr int PORT = 8777;
// LUMETRA_PORT when it holds a port number (0: any free port), else PORT.
int default_port();

struct BindError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The server on a background thread; url reports the port actually bound.
class ServerThread {
 public:
  explicit ServerThread(std::string host = "127.0.0.1", int port = default_port());
  // With a route table of the caller's own instead of the program's.
  ServerThread(std::string host, int port, Routes routes);
  ~ServerThread();  // stops the server
  ServerThread(const ServerThread&) = delete;
  ServerThread& operator=(const ServerThread&) = delete;

  // Binds, then serves on the thread. False (and the reason in error) when binding failed.
  bool start(std::string* error = nullptr);
  // Runs work on a thread of its own beside the server; stop() joins it after the server.
  void run_beside(std::function<void()> work);
  // Stops accepting, waits for open connections to end and joins the threads.
  void stop();
  std::string url() const;  // "http://" + host + ":" + port
  int port() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

using ReadyCallback = std::function<void(const std::string& url)>;

// Serves, and runs the start-up tasks on a thread of their own once the port is bound: they
// read the configuration, which on a large collection takes long enough to hold up the first
// answer, so /api/health answers at once while they run.
// block: serves in the calling thread until the server stops, with one log line per request
// on standard error; on_ready gets the URL once the port is bound; throws BindError when the
// port cannot be bound. Otherwise: returns a started ServerThread at once (a bind failure is
// written to standard error and the returned thread serves nothing).
std::unique_ptr<ServerThread> serve(const std::string& host = "127.0.0.1",
                                    int port = default_port(), bool block = true,
                                    const ReadyCallback& on_ready = {});

}  // namespace lumetra::server
