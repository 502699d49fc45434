#pragma once
// The few cryptographic primitives the program needs, behind one interface so that each build
// takes them from the library its platform offers: OpenSSL on Linux, libgcrypt on Windows
// (crypto_openssl.cpp or crypto_gcrypt.cpp; the build compiles exactly one).
#include <array>
#include <cstddef>
#include <memory>
#include <string_view>

namespace lumetra::util::crypto {

using Sha1Digest = std::array<unsigned char, 20>;
using Sha256Digest = std::array<unsigned char, 32>;

// Throws std::runtime_error when the library fails.
Sha1Digest sha1(std::string_view bytes);
Sha256Digest sha256(std::string_view bytes);

// SHA-256 of data that arrives in pieces (a large file read chunk by chunk).
class Sha256Stream {
 public:
  Sha256Stream();
  ~Sha256Stream();
  Sha256Stream(const Sha256Stream&) = delete;
  Sha256Stream& operator=(const Sha256Stream&) = delete;
  void update(std::string_view bytes);
  Sha256Digest finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Fills out with bytes from a cryptographically secure source; false when it fails.
bool random_bytes(unsigned char* out, std::size_t count);

// Whether signature (64 bytes) is an Ed25519 signature of data by the raw 32-byte public key.
bool ed25519_verify(std::string_view data, std::string_view signature, std::string_view key);

}  // namespace lumetra::util::crypto
