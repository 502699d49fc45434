/*
 * Implements the crypto interface with libgcrypt. Library set-up happens in ready(), which the
 * hashes, the stream's constructor, the random source and the signature check call first; update
 * and finish rely on the constructor having done so. Keys, signatures and messages reach the
 * verifier as S-expressions, the library's own structured format.
 */
#include "util/crypto.hpp"

#include <gcrypt.h>

#include <stdexcept>
#include <string>

namespace lumetra::util::crypto {
namespace {

// The library initialises once, before the first use from any thread.
void ready() {
  // If the version check throws, the static stays uninitialised and the next call tries again.
  static const bool done = [] {
    if (!gcry_check_version(GCRYPT_VERSION)) throw std::runtime_error("libgcrypt is too old");
    // Secure memory has to be configured before the next call declares initialisation finished.
    gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    return true;
  }();
  (void)done;
}

}  // namespace

Sha1Digest sha1(std::string_view bytes) {
  ready();
  Sha1Digest out;
  gcry_md_hash_buffer(GCRY_MD_SHA1, out.data(), bytes.data(), bytes.size());
  return out;
}

Sha256Digest sha256(std::string_view bytes) {
  ready();
  Sha256Digest out;
  gcry_md_hash_buffer(GCRY_MD_SHA256, out.data(), bytes.data(), bytes.size());
  return out;
}

struct Sha256Stream::State {
  gcry_md_hd_t md = nullptr;
  // Closing a null handle does nothing, so this also holds when gcry_md_open failed and the
  // constructor threw.
  ~State() { gcry_md_close(md); }
};

Sha256Stream::Sha256Stream() : state_(std::make_unique<State>()) {
  ready();
  if (gcry_md_open(&state_->md, GCRY_MD_SHA256, 0) != 0) throw std::runtime_error("the digest failed");
}
Sha256Stream::~Sha256Stream() = default;

void Sha256Stream::update(std::string_view bytes) { gcry_md_write(state_->md, bytes.data(), bytes.size()); }

Sha256Digest Sha256Stream::finish() {
  Sha256Digest out;
  // Reading finalises the digest, so no update may follow. The pointer refers to memory inside the
  // handle, hence the copy.
  const unsigned char* md = gcry_md_read(state_->md, GCRY_MD_SHA256);
  if (!md) throw std::runtime_error("the digest failed");
  std::copy(md, md + out.size(), out.begin());
  return out;
}

bool random_bytes(unsigned char* out, std::size_t count) {
  ready();
  // gcry_randomize returns no status, so there is no failure to pass on.
  gcry_randomize(out, count, GCRY_STRONG_RANDOM);
  return true;
}

bool ed25519_verify(std::string_view data, std::string_view signature, std::string_view key) {
  // The expressions below read exactly 32 and 64 bytes through bare pointers, so the lengths must
  // be checked first.
  if (key.size() != 32 || signature.size() != 64) return false;
  ready();
  struct Sexp {
    gcry_sexp_t s = nullptr;
    ~Sexp() { gcry_sexp_release(s); }
  } pub, sig, msg;
  // Each %b consumes an int length and then a pointer, so these must be int, not size_t.
  const int key_len = 32, half = 32, data_len = static_cast<int>(data.size());
  if (gcry_sexp_build(&pub.s, nullptr, "(public-key (ecc (curve Ed25519) (flags eddsa) (q %b)))", key_len,
                      key.data()) != 0 ||
      gcry_sexp_build(&sig.s, nullptr, "(sig-val (eddsa (r %b) (s %b)))", half, signature.data(), half,
                      signature.data() + 32) != 0 ||
      gcry_sexp_build(&msg.s, nullptr, "(data (flags eddsa) (hash-algo sha512) (value %b))", data_len,
                      data.data()) != 0)
    return false;
  return gcry_pk_verify(sig.s, msg.s, pub.s) == 0;
}

}  // namespace lumetra::util::crypto
