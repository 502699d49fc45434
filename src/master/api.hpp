#pragma once
// The master server's HTTP API: accounts, friends, the netplay lobby, presence, cloud saves
// with kept versions, the client version, the BIOS manifest and the downloads.
#include <memory>
#include <string>

#include "master/http.hpp"
#include "master/lobby.hpp"
#include "master/options.hpp"
#include "master/storage.hpp"

namespace lumetra::master {

struct ApiPorts {
  int http = 0;  // where this server listens (TCP relay beside it)
  int udp = 0;
};

class Api {
 public:
  Api(const Options& options, Database& db, ArchiveStore& archives, Lobby& lobby, ApiPorts ports);
  ~Api();

  // The handler the HTTP connections call.
  HttpHandler handler();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Whether an Origin header names a page of the loopback interface: http://127.0.0.1:<port> or
// http://localhost:<port> (port optional).
bool loopback_origin(const std::string& origin);
// Whether a cloud key may be used: 1-128 letters, digits, "_", "-", ".", not starting with ".".
bool valid_save_key(const std::string& key);

}  // namespace lumetra::master
