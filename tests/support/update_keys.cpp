/*
 * Makes an Ed25519 key pair with OpenSSL, hands out its public half as PEM text or raw bytes and
 * signs data with the private half. The object owns the key from construction to destruction,
 * behind a void pointer that pkey turns back into OpenSSL's type, so the header needs none of its
 * includes.
 */
#include "support/update_keys.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>
#include <stdexcept>

#include "util/base64.hpp"

namespace lumetra::testing {

namespace {
EVP_PKEY* pkey(void* key) { return static_cast<EVP_PKEY*>(key); }
}  // namespace

SigningKey::SigningKey() {
  EVP_PKEY* key = nullptr;
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(
      EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr), EVP_PKEY_CTX_free);
  if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_keygen(ctx.get(), &key) != 1)
    throw std::runtime_error("cannot make an Ed25519 key");
  // Ownership starts only here; a failure above throws before there is a key to free.
  key_ = key;
}

SigningKey::~SigningKey() { EVP_PKEY_free(pkey(key_)); }

std::string SigningKey::public_pem() const {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
  PEM_write_bio_PUBKEY(bio.get(), pkey(key_));
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio.get(), &data);
  // The bytes belong to the memory BIO and go with it, so they are copied out before it is freed.
  return std::string(data, static_cast<std::size_t>(size));
}

std::string SigningKey::public_raw() const {
  std::string raw(32, '\0');
  std::size_t size = raw.size();
  EVP_PKEY_get_raw_public_key(pkey(key_), reinterpret_cast<unsigned char*>(raw.data()), &size);
  return raw;
}

std::string SigningKey::sign(std::string_view data) const {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  std::string signature(64, '\0');
  std::size_t size = signature.size();
  // No digest is named because Ed25519 does its own hashing. It also needs the whole message in
  // one call, so there is no update step. size goes in as the room available, the 64 bytes of a
  // signature.
  if (EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, pkey(key_)) != 1 ||
      EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &size,
                     reinterpret_cast<const unsigned char*>(data.data()), data.size()) != 1)
    throw std::runtime_error("cannot sign");
  return signature;
}

std::string SigningKey::sign_base64(std::string_view data) const {
  return util::base64_encode(sign(data)) + "\n";
}

}  // namespace lumetra::testing
