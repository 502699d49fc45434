/*
 * Moves credentials between the protected form stored on disk and the plain form used in memory,
 * guided by one table of map keys and field names. Opening a document swaps the texts in place and
 * hands back the protected originals. Those can later be compared with the document, opened into
 * it again, or passed per map to the sealing step, so that an unchanged value keeps its exact
 * text. No state is held between calls, so the caller must carry the originals along.
 */
#include "lumetra/config/secrets.hpp"

#include <array>
#include <nlohmann/json.hpp>

#include "platform/secret_store.hpp"

namespace lumetra::config {
namespace {

struct CredentialMap {
  std::string_view key;
  std::array<std::string_view, 3> fields;  // empty names are unused slots
};

constexpr CredentialMap kCredentials[] = {
    {"retroachievements", {"password", "api_key", "token"}},
    {"igdb", {"client_secret", "", ""}},
    {"account", {"token", "", ""}},
};

const CredentialMap* credentials_of(std::string_view key) {
  for (const auto& entry : kCredentials)
    if (entry.key == key) return &entry;
  return nullptr;
}

// The string at map[field], or null when there is none.
const std::string* string_at(const Json* map, std::string_view field) {
  if (!map || !map->is_object()) return nullptr;
  const auto it = map->find(field);
  return it != map->end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

std::string opened(const std::string& text, const std::filesystem::path& data_dir) {
  return platform::unprotect_secret(text, data_dir).value_or("");
}

}  // namespace

Json open_credentials(Json& document, const std::filesystem::path& data_dir) {
  Json sealed = Json::object();
  for (const auto& entry : kCredentials) {
    const auto map = document.find(entry.key);
    if (map == document.end() || !map->is_object()) continue;
    for (const auto field : entry.fields) {
      if (field.empty()) continue;
      const auto value = map->find(field);
      if (value == map->end() || !value->is_string()) continue;
      auto& text = value->get_ref<std::string&>();
      if (!platform::is_protected(text)) continue;  // plain, from an older file
      // The protected text must be copied before the assignment below, since text refers to the
      // string inside the document and would then read as the plain value.
      sealed[entry.key][field] = text;
      *value = opened(text, data_dir);
    }
  }
  return sealed;
}

bool opens_the_same(const Json& document, const Json& sealed,
                    const std::filesystem::path& data_dir) {
  for (const auto& [key, fields] : sealed.items()) {
    for (const auto& [field, text] : fields.items()) {
      const auto map = document.find(key);
      const std::string* now = map == document.end() ? nullptr : string_at(&*map, field);
      // A field that is missing or not a string counts as different. A text that cannot be opened
      // compares as "", so it still matches a document in which open_credentials put "" for it.
      if (!now || *now != opened(text.get_ref<const std::string&>(), data_dir)) return false;
    }
  }
  return true;
}

void reopen(Json& document, const Json& sealed, const std::filesystem::path& data_dir) {
  for (const auto& [key, fields] : sealed.items())
    for (const auto& [field, text] : fields.items())
      document[key][field] = opened(text.get_ref<const std::string&>(), data_dir);
}

bool holds_credentials(std::string_view key) { return credentials_of(key) != nullptr; }

Json sealed_credentials(std::string_view key, const Json& map, const Json* sealed_before,
                        const std::filesystem::path& data_dir) {
  Json sealed = map;
  const CredentialMap* entry = credentials_of(key);
  if (!entry || !sealed.is_object()) return sealed;
  for (const auto field : entry->fields) {
    if (field.empty()) continue;
    const auto value = sealed.find(field);
    if (value == sealed.end() || !value->is_string()) continue;
    const auto& plain = value->get_ref<const std::string&>();
    if (plain.empty()) continue;
    const std::string* before = string_at(sealed_before, field);
    // An earlier text that cannot be opened gives an empty optional, which equals no string, so
    // the value is then protected afresh.
    if (before && platform::unprotect_secret(*before, data_dir) == plain) {
      *value = *before;
      continue;
    }
    *value = platform::protect_secret(plain, data_dir);
  }
  return sealed;
}

}  // namespace lumetra::config
