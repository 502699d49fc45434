/*
 * Gathers folders where Steam may be installed: first what the registry names, then the usual
 * default folders. The order is kept, and the paths are neither checked for existence nor freed of
 * duplicates, which is left to the caller.
 */
#include "platform/steam_paths.hpp"

#include "platform/windows/wide.hpp"

namespace lumetra::platform {

namespace {

HKEY hive_of(const std::string& name) {
  // Any name other than HKEY_LOCAL_MACHINE selects the current user's hive.
  return name == "HKEY_LOCAL_MACHINE" ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
}

// The string the registry holds under key\value; empty when there is none.
std::wstring registry_string(const RegistryValue& where) {
  const std::wstring key = win::widen(where.key);
  const std::wstring value = win::widen(where.value);
  // expandable strings come back expanded, as plain strings
  const DWORD kinds = RRF_RT_REG_SZ;
  DWORD bytes = 0;
  // With no buffer, this call only reports the size needed, in bytes and with the terminator.
  if (::RegGetValueW(hive_of(where.hive), key.c_str(), value.c_str(), kinds, nullptr, nullptr,
                     &bytes) != ERROR_SUCCESS ||
      bytes < sizeof(wchar_t))
    return {};
  std::wstring text(bytes / sizeof(wchar_t), L'\0');
  if (::RegGetValueW(hive_of(where.hive), key.c_str(), value.c_str(), kinds, nullptr,
                     text.data(), &bytes) != ERROR_SUCCESS)
    return {};
  // The second call has set the bytes really written. "C:\Steam" takes 18 bytes, so 9 characters,
  // and dropping the terminator leaves 8.
  text.resize(bytes / sizeof(wchar_t));
  while (!text.empty() && text.back() == L'\0') text.pop_back();
  return text;
}

}  // namespace

std::vector<std::filesystem::path> steam_install_candidates() {
  std::vector<std::filesystem::path> candidates;
  for (const auto& where : steam_registry_values()) {
    // Steam writes SteamPath with forward slashes
    if (auto text = registry_string(where); !text.empty())
      candidates.push_back(std::filesystem::path(text).make_preferred());
  }
  for (const auto& folder : steam_windows_default_folders())
    candidates.emplace_back(win::widen(folder));
  return candidates;
}

}  // namespace lumetra::platform
