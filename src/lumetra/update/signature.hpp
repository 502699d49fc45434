#pragma once
// Ed25519 signatures of update packages. A package at some address comes with its detached
// signature at the same address + ".sig": the Base64 text of the 64-byte signature of the whole
// file. A package whose signature does not verify against a trusted key is never opened.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace lumetra::update {

struct Verdict {
  bool ok = false;
  std::string error;  // why not, one line
};

// The raw 32-byte public key from PEM text (SubjectPublicKeyInfo) or from Base64 of the raw
// key; empty when the text holds no Ed25519 public key.
std::string parse_public_key(std::string_view text);

// The keys this build trusts: the key compiled into the build when it has one, and the key
// file of the install (update-key.pem beside the marker) when there is one. The file is no
// weaker than the compiled key: whoever can change it can change the executable beside it.
// Empty: no package is accepted.
std::vector<std::string> trusted_keys(const std::filesystem::path& marker);

// Checks signature_text (Base64, surrounding white space allowed) over the file's bytes.
Verdict verify_file(const std::filesystem::path& file, std::string_view signature_text,
                    const std::vector<std::string>& keys);
Verdict verify_bytes(std::string_view data, std::string_view signature,
                     const std::vector<std::string>& keys);

}  // namespace lumetra::update
