#include "lumetra/update/signature.hpp"

#include <algorithm>
#include <memory>

#include "lumetra/update/install.hpp"
#include "util/base64.hpp"
#include "util/crypto.hpp"
#include "util/fs.hpp"
#include "util/trim.hpp"

namespace lumetra::update {

namespace {

std::string trim(std::string_view text) { return std::string(util::trim(text, " \t\r\n")); }

bool verify_one(std::string_view data, std::string_view signature, const std::string& key) {
  return util::crypto::ed25519_verify(data, signature, key);
}

// The Base64 body of a PEM block: the text between its BEGIN and END lines.
std::string pem_body(std::string_view text) {
  std::string body;
  bool inside = false;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    const std::string line = trim(text.substr(at, end - at));
    at = end + 1;
    if (line.starts_with("-----BEGIN")) {
      inside = true;
    } else if (line.starts_with("-----END")) {
      break;
    } else if (inside) {
      body += line;
    }
  }
  return body;
}

}  // namespace

// The key compiled into this build (Base64 of the raw key), set by the packaging build.
std::string embedded_public_key();

std::string parse_public_key(std::string_view text) {
  const std::string trimmed = trim(text);
  // a PEM block holds the key's DER form (a fixed 12-byte prefix, then the key); other text is
  // Base64 of the raw key or of that DER form
  const bool pem = trimmed.starts_with("-----BEGIN");
  static const std::string kPrefix("\x30\x2a\x30\x05\x06\x03\x2b\x65\x70\x03\x21\x00", 12);
  const auto raw = util::base64_decode(pem ? pem_body(trimmed) : trimmed);
  if (!raw) return {};
  if (raw->size() == 32 && !pem) return *raw;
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
