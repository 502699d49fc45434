#include "lumetra/update/signature.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <algorithm>
#include <memory>

#include "lumetra/update/install.hpp"
#include "util/base64.hpp"
#include "util/fs.hpp"
#include "util/trim.hpp"

namespace lumetra::update {

namespace {

std::string trim(std::string_view text) { return std::string(util::trim(text, " \t\r\n")); }

bool verify_one(std::string_view data, std::string_view signature, const std::string& key) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                  reinterpret_cast<const unsigned char*>(key.data()), key.size()),
      EVP_PKEY_free);
  if (!pkey) return false;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1)
    return false;
  return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                          signature.size(), reinterpret_cast<const unsigned char*>(data.data()),
                          data.size()) == 1;
}

}  // namespace

// The key compiled into this build (Base64 of the raw key), set by the packaging build.
std::string embedded_public_key();

std::string parse_public_key(std::string_view text) {
  const std::string trimmed = trim(text);
  if (trimmed.starts_with("-----BEGIN")) {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(
        BIO_new_mem_buf(trimmed.data(), static_cast<int>(trimmed.size())), BIO_free);
    if (!bio) return {};
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
        PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr), EVP_PKEY_free);
    if (!pkey || EVP_PKEY_id(pkey.get()) != EVP_PKEY_ED25519) return {};
    std::string raw(32, '\0');
    std::size_t size = raw.size();
    if (EVP_PKEY_get_raw_public_key(pkey.get(), reinterpret_cast<unsigned char*>(raw.data()),
                                    &size) != 1 ||
        size != 32)
      return {};
    return raw;
  }
  // Base64 of the raw key, or of the key's DER form (a fixed 12-byte prefix, then the key)
  static const std::string kPrefix("\x30\x2a\x30\x05\x06\x03\x2b\x65\x70\x03\x21\x00", 12);
  const auto raw = util::base64_decode(trimmed);
  if (!raw) return {};
  if (raw->size() == 32) return *raw;
  if (raw->size() == 44 && raw->starts_with(kPrefix)) return raw->substr(12);
  return {};
}

std::vector<std::string> trusted_keys(const std::filesystem::path& marker) {
  std::vector<std::string> keys;
  if (std::string key = parse_public_key(embedded_public_key()); !key.empty()) keys.push_back(std::move(key));
  if (marker.empty()) return keys;
  if (const auto text = util::read_file(marker.parent_path() / KEY_FILE)) {
    std::string key = parse_public_key(*text);
    if (!key.empty() && std::find(keys.begin(), keys.end(), key) == keys.end()) keys.push_back(std::move(key));
  }
  return keys;
}

Verdict verify_bytes(std::string_view data, std::string_view signature,
                     const std::vector<std::string>& keys) {
  if (keys.empty()) return {false, "this build trusts no update key"};
  if (signature.size() != 64) return {false, "the signature is not an Ed25519 signature"};
  for (const auto& key : keys)
    if (verify_one(data, signature, key)) return {true, ""};
  return {false, "the signature does not match the package"};
}

Verdict verify_file(const std::filesystem::path& file, std::string_view signature_text,
                    const std::vector<std::string>& keys) {
  const auto signature = util::base64_decode(trim(signature_text));
  if (!signature) return {false, "the signature is not Base64 text"};
  const auto data = util::read_file(file);
  if (!data) return {false, "the package cannot be read"};
  return verify_bytes(*data, *signature, keys);
}

}  // namespace lumetra::update
