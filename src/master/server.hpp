#pragma once
// The whole master server in one object: storage, lobby, the HTTP API with the TCP relay on
// the same port (a connection whose first byte is "L" is a relay handshake, 0x16 a TLS
// handshake, anything else plain HTTP), and the UDP relay on its own port.
#include <memory>
#include <string>

#include "master/options.hpp"

namespace lumetra::master {

class Server {
 public:
  explicit Server(Options options);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Opens the storage and binds both ports; false with the reason in error.
  bool start(std::string& error);
  int http_port() const;
  int udp_port() const;
  // Serves until stop() or request_stop() (from another thread).
  void run();
  // Starts run() on a thread of its own (for tests).
  void run_in_background();
  // Asks run() to return soon; safe from any thread (a signal watcher's).
  void request_stop();
  // Stops serving: open connections are ended (requests in flight finish or are cut at
  // their next wait, within a few seconds), the relays stop and the ports close. The storage
  // closes when the Server is destroyed.
  void stop();
  // Reads the TLS certificate and key again (renewed files); false with the reason in error,
  // the old ones kept.
  bool reload_tls(std::string& error);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace lumetra::master
