#pragma once
// Credentials at rest: values sealed with a per-user key so that a copied config.json does
// not give away passwords and tokens. Here the key is a random 32-byte file readable only by
// its owner ("credentials.key" in the data directory) and values are sealed with AES-256-GCM.
// On Windows the system seals them for the signed-in user (CryptProtectData) and the data
// directory is not used.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace lumetra::platform {

// The text every protected value starts with; anything else is a plain value.
inline constexpr std::string_view kProtectedMarker = "lumetra-protected:v1:";
// The key file's name in the data directory.
inline constexpr std::string_view kSecretKeyFile = "credentials.key";

// True when value carries the marker of a protected value.
bool is_protected(std::string_view value);

// The marker followed by Base64 of nonce | ciphertext | tag; "" for "". Creates the key file
// on first use. Throws std::runtime_error when no key can be read or created.
std::string protect_secret(std::string_view plain, const std::filesystem::path& data_dir);

// The plain text of a protected value; a value without the marker is returned as it is.
// nullopt when the value is protected but cannot be opened (another key, damaged text, no key).
std::optional<std::string> unprotect_secret(std::string_view stored,
                                            const std::filesystem::path& data_dir);

}  // namespace lumetra::platform
