/*
 * Puts server-side TLS on accepted sockets through OpenSSL and presents each as a Stream with
 * deadlines. TlsContext holds one SSL_CTX, which reload swaps under mutex_; accept makes a
 * connection from it, completes the handshake on a non-blocking socket and hands both to a
 * TlsStream. Handshake, reads and writes share one pattern: try, let wait_for wait for the socket,
 * try again until the deadline. The socket is never closed here, only put back into blocking mode.
 */
#include "master/tls.hpp"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <stdexcept>

#include "platform/net.hpp"

namespace lumetra::master {
namespace {

SSL_CTX* ctx_of(void* p) { return static_cast<SSL_CTX*>(p); }

// Waits for what OpenSSL asked for; false when the deadline passed or the socket failed.
bool wait_for(SSL* ssl, int rc, platform::SocketHandle sock, Clock::time_point deadline) {
  // Has to directly follow the failed call on the same thread, as it also looks at the thread's
  // error queue. The direction comes from err and not from the caller, since a TLS read may need
  // to write and the reverse.
  const int err = SSL_get_error(ssl, rc);
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  if (left.count() <= 0) return false;
  if (err == SSL_ERROR_WANT_READ)
    return platform::wait_readable(sock, left) == platform::Wait::ready;
  if (err == SSL_ERROR_WANT_WRITE)
    return platform::wait_writable(sock, left) == platform::Wait::ready;
  return false;
}

class TlsStream final : public Stream {
 public:
  TlsStream(SSL* ssl, platform::SocketHandle sock) : ssl_(ssl), sock_(sock) {}
  // The shutdown is tried once, while the socket is still non-blocking, so a peer that does not
  // read cannot hold up the destructor.
  ~TlsStream() override {
    SSL_shutdown(ssl_);
    SSL_free(ssl_);
    platform::set_non_blocking(sock_, false);
  }

  // Returns the byte count, 0 at the peer's end and -1 on failure or timeout. Only wait_for looks
  // at the deadline, so data already at hand is returned even after it.
  long read(char* data, std::size_t size, Clock::time_point deadline) override {
    for (;;) {
      const int n = SSL_read(ssl_, data, static_cast<int>(std::min<std::size_t>(size, 1 << 30)));
      if (n > 0) return n;
      const int err = SSL_get_error(ssl_, n);
      if (err == SSL_ERROR_ZERO_RETURN) return 0;
      if (err == SSL_ERROR_SYSCALL && ERR_peek_error() == 0) return 0;  // closed without notice
      if (!wait_for(ssl_, n, sock_, deadline)) {
        // The error queue belongs to the thread, so a leftover entry could mislead the next
        // connection served on it.
        ERR_clear_error();
        return -1;
      }
    }
  }

  bool write_all(const char* data, std::size_t size, Clock::time_point deadline) override {
    while (size > 0) {
      const int n = SSL_write(ssl_, data, static_cast<int>(std::min<std::size_t>(size, 1 << 30)));
      if (n > 0) {
        // A write may be partial: if 16384 of 40000 bytes went out, the next round starts there
        // with 23616 left.
        data += n;
        size -= static_cast<std::size_t>(n);
        continue;
      }
      if (!wait_for(ssl_, n, sock_, deadline)) {
        ERR_clear_error();
        return false;
      }
    }
    return true;
  }

 private:
  SSL* ssl_;
  platform::SocketHandle sock_;
};

}  // namespace

namespace {

// A server context of the certificate chain and key; throws naming the file that failed.
SSL_CTX* make_context(const std::string& cert_file, const std::string& key_file) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  if (!ctx) throw std::runtime_error("cannot create a TLS context");
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  // TLS 1.2 only with forward secrecy and authenticated encryption (TLS 1.3's suites are all
  // of that kind); no CBC, no RSA key exchange, no SHA-1 MACs
  SSL_CTX_set_cipher_list(ctx, "ECDHE+AESGCM:ECDHE+CHACHA20");
  SSL_CTX_set_options(ctx, SSL_OP_CIPHER_SERVER_PREFERENCE | SSL_OP_NO_RENEGOTIATION);
  SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  if (SSL_CTX_use_certificate_chain_file(ctx, cert_file.c_str()) != 1) {
    SSL_CTX_free(ctx);
    throw std::runtime_error("cannot read the certificate " + cert_file);
  }
  // The certificate is loaded first, so that the check has both halves to compare.
  if (SSL_CTX_use_PrivateKey_file(ctx, key_file.c_str(), SSL_FILETYPE_PEM) != 1 ||
      SSL_CTX_check_private_key(ctx) != 1) {
    SSL_CTX_free(ctx);
    throw std::runtime_error("cannot read the key " + key_file + " (or it does not match the certificate)");
  }
  return ctx;
}

}  // namespace

TlsContext::TlsContext(const std::string& cert_file, const std::string& key_file)
    : ctx_(make_context(cert_file, key_file)) {}

TlsContext::~TlsContext() { SSL_CTX_free(ctx_of(ctx_)); }

// The new context is built before the lock is taken; if that throws, the old one stays in use.
void TlsContext::reload(const std::string& cert_file, const std::string& key_file) {
  SSL_CTX* fresh = make_context(cert_file, key_file);
  SSL_CTX* old = nullptr;
  {
    std::lock_guard lock(mutex_);
    old = ctx_of(ctx_);
    ctx_ = fresh;
  }
  SSL_CTX_free(old);  // connections made with it hold their own reference
}

// On nullptr the socket is still the caller's, open and in blocking mode. timeout covers the whole
// handshake, not each round of it.
std::unique_ptr<Stream> TlsContext::accept(platform::SocketHandle sock,
                                           std::chrono::milliseconds timeout) {
  SSL* ssl = nullptr;
  {
    std::lock_guard lock(mutex_);
    // SSL_new takes its own reference to the context, so the lock can go before the handshake and
    // a reload does not disturb it.
    ssl = SSL_new(ctx_of(ctx_));
  }
  if (!ssl) return nullptr;
  platform::set_non_blocking(sock, true);
  SSL_set_fd(ssl, static_cast<int>(sock));
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    const int rc = SSL_accept(ssl);
    if (rc == 1) return std::make_unique<TlsStream>(ssl, sock);
    if (!wait_for(ssl, rc, sock, deadline)) {
      ERR_clear_error();
      SSL_free(ssl);
      platform::set_non_blocking(sock, false);
      return nullptr;
    }
  }
}

}  // namespace lumetra::master
