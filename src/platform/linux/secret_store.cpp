#include "platform/secret_store.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <thread>

#include "util/base64.hpp"
#include "util/random.hpp"

namespace lumetra::platform {
namespace {

constexpr std::size_t kKeySize = 32;
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;

namespace fs = std::filesystem;

[[noreturn]] void fail(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

// The key file's bytes (at most one more than a key, to tell a damaged file);
// nullopt when it does not exist.
std::optional<std::string> read_key_file(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::nullopt;
    fail("cannot read " + file.string());
  }
  std::string bytes(kKeySize + 1, '\0');
  std::size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      fail("cannot read " + file.string());
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  bytes.resize(got);
  return bytes;
}

// Creates file with the key, readable and writable by its owner only; false when it exists.
bool create_exclusive(const fs::path& file, const std::string& key) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (errno == EEXIST) return false;
    fail("cannot create " + file.string());
  }
  const bool written = ::fchmod(fd, 0600) == 0 &&
                       ::write(fd, key.data(), key.size()) == static_cast<ssize_t>(key.size()) &&
                       ::fsync(fd) == 0;
  const int saved = errno;
  ::close(fd);
  if (!written) {
    ::unlink(file.c_str());
    errno = saved;
    fail("cannot write " + file.string());
  }
  return true;
}

fs::path temporary_beside(const fs::path& file) {
  return file.parent_path() / (file.filename().string() + "." + util::random_hex(8) + ".tmp");
}

// Writes a new key to a private temporary file, then publishes it under the key file's name
// in one step, so a reader sees no key or the whole key. Of two processes racing, the first
// to publish wins and the other returns nullopt and reads the winner's key.
std::optional<std::string> publish_new_key(const fs::path& file) {
  const std::string key = util::secure_random_bytes(kKeySize);
  const fs::path tmp = temporary_beside(file);
  create_exclusive(tmp, key);
  if (::link(tmp.c_str(), file.c_str()) == 0) {
    ::unlink(tmp.c_str());
    return key;
  }
  const int err = errno;
  ::unlink(tmp.c_str());
  if (err == EEXIST) return std::nullopt;
  // a file system without hard links: create the name itself exclusively
  if (!create_exclusive(file, key)) return std::nullopt;
  return key;
}

// A key file of the wrong length cannot open anything sealed with it: a new key replaces it.
std::string replace_damaged_key(const fs::path& file) {
  const std::string key = util::secure_random_bytes(kKeySize);
  const fs::path tmp = temporary_beside(file);
  create_exclusive(tmp, key);
  if (::rename(tmp.c_str(), file.c_str()) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    errno = err;
    fail("cannot replace " + file.string());
  }
  return key;
}

std::string key_for_sealing(const fs::path& data_dir) {
  const fs::path file = data_dir / kSecretKeyFile;
  // a process publishing a key by the fallback path may be mid-write for a moment
  constexpr int kPatience = 5;
  for (int round = 0;; ++round) {
    if (auto bytes = read_key_file(file)) {
      if (bytes->size() == kKeySize) return *bytes;
      if (round >= kPatience) return replace_damaged_key(file);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    if (auto key = publish_new_key(file)) return *key;
  }
}

struct CipherFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using Cipher = std::unique_ptr<EVP_CIPHER_CTX, CipherFree>;

const unsigned char* bytes_of(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}
unsigned char* bytes_of(std::string& s) { return reinterpret_cast<unsigned char*>(s.data()); }

// nonce | ciphertext | tag; the marker is authenticated too, so it cannot be swapped.
std::string seal(std::string_view plain, const std::string& key) {
  const std::string nonce = util::secure_random_bytes(kNonceSize);
  std::string out = nonce;
  out.resize(kNonceSize + plain.size() + kTagSize);
  unsigned char* body = bytes_of(out) + kNonceSize;
  Cipher ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  int tail = 0;
  const bool ok =
      ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) == 1 &&
      EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, bytes_of(key), bytes_of(nonce)) == 1 &&
      EVP_EncryptUpdate(ctx.get(), nullptr, &len, bytes_of(kProtectedMarker),
                        static_cast<int>(kProtectedMarker.size())) == 1 &&
      EVP_EncryptUpdate(ctx.get(), body, &len, bytes_of(plain), static_cast<int>(plain.size())) ==
          1 &&
      EVP_EncryptFinal_ex(ctx.get(), body + len, &tail) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, body + plain.size()) == 1;
  if (!ok) throw std::runtime_error("cannot seal a credential");
  return out;
}

std::optional<std::string> open_sealed(std::string_view sealed, const std::string& key) {
  if (sealed.size() < kNonceSize + kTagSize) return std::nullopt;
  const std::string_view nonce = sealed.substr(0, kNonceSize);
  const std::string_view body = sealed.substr(kNonceSize, sealed.size() - kNonceSize - kTagSize);
  std::string tag(sealed.substr(sealed.size() - kTagSize));
  std::string plain(body.size(), '\0');
  Cipher ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  int tail = 0;
  const bool ok =
      ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) == 1 &&
      EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, bytes_of(key), bytes_of(nonce)) == 1 &&
      EVP_DecryptUpdate(ctx.get(), nullptr, &len, bytes_of(kProtectedMarker),
                        static_cast<int>(kProtectedMarker.size())) == 1 &&
      EVP_DecryptUpdate(ctx.get(), bytes_of(plain), &len, bytes_of(body),
                        static_cast<int>(body.size())) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag.data()) == 1 &&
      EVP_DecryptFinal_ex(ctx.get(), bytes_of(plain) + len, &tail) == 1;
  if (!ok) return std::nullopt;
  return plain;
}

}  // namespace

bool is_protected(std::string_view value) { return value.starts_with(kProtectedMarker); }

std::string protect_secret(std::string_view plain, const fs::path& data_dir) {
  if (plain.empty()) return {};
  const std::string key = key_for_sealing(data_dir);
  return std::string(kProtectedMarker) + util::base64_encode(seal(plain, key));
}

std::optional<std::string> unprotect_secret(std::string_view stored, const fs::path& data_dir) {
  if (!is_protected(stored)) return std::string(stored);
  const auto sealed = util::base64_decode(stored.substr(kProtectedMarker.size()));
  if (!sealed) return std::nullopt;
  std::optional<std::string> key;
  try {
    key = read_key_file(data_dir / kSecretKeyFile);
  } catch (const std::runtime_error&) {
    return std::nullopt;
  }
  if (!key || key->size() != kKeySize) return std::nullopt;
  return open_sealed(*sealed, *key);
}

}  // namespace lumetra::platform
