#pragma once
// An Ed25519 key pair made for one test, to sign update packages the way the release does.
#include <string>
#include <string_view>

namespace lumetra::testing {

class SigningKey {
 public:
  SigningKey();  // a fresh key pair
  ~SigningKey();
  SigningKey(const SigningKey&) = delete;
  SigningKey& operator=(const SigningKey&) = delete;

  std::string public_pem() const;    // SubjectPublicKeyInfo PEM text
  std::string public_raw() const;    // the 32 raw bytes
  std::string sign(std::string_view data) const;  // the 64-byte signature
  std::string sign_base64(std::string_view data) const;  // as a .sig file holds it

 private:
  void* key_;  // EVP_PKEY
};

}  // namespace lumetra::testing
