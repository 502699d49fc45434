/*
 * Implements the crypto interface with OpenSSL's EVP functions. One-shot hashes go through digest,
 * which reuses a context per thread, while each Sha256Stream owns its own context so that its
 * state survives between updates. Hashing failures throw; the random source and the signature
 * check report theirs as false.
 */
#include "util/crypto.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <climits>
#include <stdexcept>

namespace lumetra::util::crypto {
namespace {

// Algorithms fetched once: looking one up on each call costs more than hashing a short name.
const EVP_MD* fetched(const char* name, const EVP_MD* fallback) {
  // The fetched object is never freed, because the callers keep it in a static for the life of the
  // process. If the fetch fails, the built-in method takes its place.
  const EVP_MD* md = EVP_MD_fetch(nullptr, name, nullptr);
  return md ? md : fallback;
}

const EVP_MD* sha1_md() {
  static const EVP_MD* md = fetched("SHA1", EVP_sha1());
  return md;
}

const EVP_MD* sha256_md() {
  static const EVP_MD* md = fetched("SHA256", EVP_sha256());
  return md;
}

// One digest context per thread, reset for each hash instead of made and freed.
void digest(const EVP_MD* md, std::string_view bytes, unsigned char* out) {
  struct Context {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    ~Context() { EVP_MD_CTX_free(ctx); }
  };
  // Being thread-local, the context needs no lock. EVP_DigestInit_ex starts it afresh, so a hash
  // that failed halfway leaves nothing behind for the next one. If the context could not be
  // allocated, later calls on that thread throw too.
  thread_local Context c;
  unsigned int len = 0;
  if (!c.ctx || EVP_DigestInit_ex(c.ctx, md, nullptr) != 1 ||
      EVP_DigestUpdate(c.ctx, bytes.data(), bytes.size()) != 1 || EVP_DigestFinal_ex(c.ctx, out, &len) != 1)
    throw std::runtime_error("the digest failed");
}

}  // namespace

Sha1Digest sha1(std::string_view bytes) {
  Sha1Digest out;
  digest(sha1_md(), bytes, out.data());
  return out;
}

Sha256Digest sha256(std::string_view bytes) {
  Sha256Digest out;
  digest(sha256_md(), bytes, out.data());
  return out;
}

struct Sha256Stream::State {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx{EVP_MD_CTX_new(), EVP_MD_CTX_free};
};

Sha256Stream::Sha256Stream() : state_(std::make_unique<State>()) {
  if (!state_->ctx || EVP_DigestInit_ex(state_->ctx.get(), sha256_md(), nullptr) != 1)
    throw std::runtime_error("the digest failed");
}
Sha256Stream::~Sha256Stream() = default;

void Sha256Stream::update(std::string_view bytes) {
  if (EVP_DigestUpdate(state_->ctx.get(), bytes.data(), bytes.size()) != 1)
    throw std::runtime_error("the digest failed");
}

Sha256Digest Sha256Stream::finish() {
  Sha256Digest out;
  unsigned int len = 0;
  // Finalising ends the computation, so neither update nor finish may be called afterwards.
  if (EVP_DigestFinal_ex(state_->ctx.get(), out.data(), &len) != 1)
    throw std::runtime_error("the digest failed");
  return out;
}

bool random_bytes(unsigned char* out, std::size_t count) {
  std::size_t done = 0;
  while (done < count) {
    // RAND_bytes takes its count as an int, so larger requests are split. When a later chunk
    // fails, the earlier ones are already in out, and the caller must not use the buffer.
    const std::size_t chunk = std::min<std::size_t>(count - done, INT_MAX);
    if (RAND_bytes(out + done, static_cast<int>(chunk)) != 1) return false;
    done += chunk;
  }
  return true;
}

bool ed25519_verify(std::string_view data, std::string_view signature, std::string_view key) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                  reinterpret_cast<const unsigned char*>(key.data()), key.size()),
      EVP_PKEY_free);
  // A key that is not 32 bytes long is refused by OpenSSL and ends here.
  if (!pkey) return false;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  // The digest argument is null because Ed25519 does its own hashing. For the same reason the data
  // goes in with one call and not through updates.
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  // Only 1 means a valid signature; a mismatch gives 0 and other errors may be negative, so a
  // plain truth test would accept them.
  return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                          signature.size(), reinterpret_cast<const unsigned char*>(data.data()),
                          data.size()) == 1;
}

}  // namespace lumetra::util::crypto
