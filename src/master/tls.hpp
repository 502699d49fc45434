#pragma once
// The HTTP API over TLS: a server context from a certificate chain and a key (PEM files), and
// a Stream that runs OpenSSL over a non-blocking socket so every wait keeps its deadline.
#include <memory>
#include <mutex>
#include <string>

#include "master/http.hpp"

namespace lumetra::master {

class TlsContext {
 public:
  // Throws std::runtime_error naming the file that failed.
  TlsContext(const std::string& cert_file, const std::string& key_file);
  ~TlsContext();
  TlsContext(const TlsContext&) = delete;
  TlsContext& operator=(const TlsContext&) = delete;

  // Reads the files again for the connections to come (a renewed certificate); throws like
  // the constructor, the old files then kept.
  void reload(const std::string& cert_file, const std::string& key_file);

  // Runs the TLS handshake on sock within timeout; null on failure.
  std::unique_ptr<Stream> accept(platform::SocketHandle sock, std::chrono::milliseconds timeout);

 private:
  std::mutex mutex_;
  void* ctx_;
};

}  // namespace lumetra::master
