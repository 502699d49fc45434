#include "platform/secret_store.hpp"

#include <stdexcept>

#include "platform/windows/wide.hpp"
#include "util/base64.hpp"

#include <wincrypt.h>

namespace lumetra::platform {

namespace {

// The marker is bound into every sealed value as extra entropy, so it cannot be swapped.
DATA_BLOB marker_entropy() {
  return {static_cast<DWORD>(kProtectedMarker.size()),
          reinterpret_cast<BYTE*>(const_cast<char*>(kProtectedMarker.data()))};
}

DATA_BLOB blob_of(std::string_view bytes) {
  return {static_cast<DWORD>(bytes.size()), reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data()))};
}

std::string take(DATA_BLOB& blob) {
  std::string bytes(reinterpret_cast<const char*>(blob.pbData), blob.cbData);
  ::SecureZeroMemory(blob.pbData, blob.cbData);
  ::LocalFree(blob.pbData);
  return bytes;
}

}  // namespace

// The system seals values for the signed-in user (CryptProtectData): no key file, so the data
// folder is not needed.

bool is_protected(std::string_view value) { return value.starts_with(kProtectedMarker); }

std::string protect_secret(std::string_view plain, const std::filesystem::path& /*data_dir*/) {
  if (plain.empty()) return {};
  DATA_BLOB in = blob_of(plain);
  DATA_BLOB entropy = marker_entropy();
  DATA_BLOB out{};
  if (!::CryptProtectData(&in, L"Lumetra credential", &entropy, nullptr, nullptr,
                          CRYPTPROTECT_UI_FORBIDDEN, &out))
    throw std::runtime_error("cannot seal a credential: " + win::last_error_text());
  return std::string(kProtectedMarker) + util::base64_encode(take(out));
}

std::optional<std::string> unprotect_secret(std::string_view stored,
                                            const std::filesystem::path& /*data_dir*/) {
  if (!is_protected(stored)) return std::string(stored);
  const auto sealed = util::base64_decode(stored.substr(kProtectedMarker.size()));
  if (!sealed) return std::nullopt;
  DATA_BLOB in = blob_of(*sealed);
  DATA_BLOB entropy = marker_entropy();
  DATA_BLOB out{};
  if (!::CryptUnprotectData(&in, nullptr, &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                            &out))
    return std::nullopt;
  return take(out);
}

}  // namespace lumetra::platform
