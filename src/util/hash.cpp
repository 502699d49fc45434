#include "util/hash.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <stdexcept>

namespace lumetra::util {
namespace {

// Algorithms fetched once: looking one up on each call costs more than hashing a short name.
const EVP_MD* fetched(const char* name, const EVP_MD* fallback) {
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
unsigned digest(const EVP_MD* md, std::string_view bytes, unsigned char* out) {
  struct Context {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    ~Context() { EVP_MD_CTX_free(ctx); }
  };
  thread_local Context c;
  unsigned int len = 0;
  if (!c.ctx || EVP_DigestInit_ex(c.ctx, md, nullptr) != 1 ||
      EVP_DigestUpdate(c.ctx, bytes.data(), bytes.size()) != 1 ||
      EVP_DigestFinal_ex(c.ctx, out, &len) != 1)
    throw std::runtime_error("the digest failed");
  return len;
}

std::string digest_hex(const EVP_MD* md, std::string_view bytes, std::size_t digits) {
  unsigned char out[EVP_MAX_MD_SIZE];
  const unsigned len = digest(md, bytes, out);
  digits = std::min<std::size_t>(digits, std::size_t{len} * 2);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(digits);
  for (std::size_t i = 0; hex.size() < digits; ++i) {
    hex += kHex[out[i] >> 4];
    if (hex.size() < digits) hex += kHex[out[i] & 0xF];
  }
  return hex;
}

}  // namespace

std::string sha1_hex(std::string_view bytes) { return digest_hex(sha1_md(), bytes, 40); }
std::string sha256_hex(std::string_view bytes) { return digest_hex(sha256_md(), bytes, 64); }
std::string sha1_hex_prefix(std::string_view bytes, std::size_t digits) {
  return digest_hex(sha1_md(), bytes, digits);
}

}  // namespace lumetra::util
