/*
 * Keeps answers in a JSON file under the data directory's cache folder, reads nested JSON fields
 * without throwing on a missing step, and resets the client's other records together. Lookups and
 * stores both reach the map through entries(), which loads the file on demand while the caller
 * holds the mutex.
 */
#include "lumetra/igdb/state.hpp"

#include <nlohmann/json.hpp>

#include "lumetra/config/config.hpp"
#include "lumetra/igdb/igdb.hpp"
#include "platform/files.hpp"
#include "util/fs.hpp"
#include "util/json_text.hpp"

namespace lumetra::igdb {

Json& FileCache::entries() {
  const auto file = config::data_dir() / "cache" / file_name_;
  if (!loaded_ || file != loaded_from_) {
    auto parsed = util::parse_file(file.string());
    // A missing, unparsable or non-object file becomes an empty object, so lookups and key
    // insertion work on it.
    entries_ = parsed && parsed->is_object() ? std::move(*parsed) : Json::object();
    loaded_from_ = file;
    loaded_ = true;
  }
  return entries_;
}

std::optional<Json> FileCache::get(const std::string& key) {
  std::lock_guard lock(mutex_);
  auto& map = entries();
  auto it = map.find(key);
  if (it == map.end()) return std::nullopt;
  return *it;
}

void FileCache::put(const std::string& key, Json value) {
  std::lock_guard lock(mutex_);
  // This call also brings loaded_from_ up to date, which the folder creation and the write below
  // rely on.
  entries()[key] = std::move(value);
  std::error_code ec;
  std::filesystem::create_directories(loaded_from_.parent_path(), ec);
  platform::atomic_write(loaded_from_, util::dumps_api(entries_));
}

void FileCache::forget() {
  std::lock_guard lock(mutex_);
  loaded_ = false;
  entries_ = Json::object();
}

const Json* value_at(const Json& value, std::initializer_list<const char*> keys) {
  const Json* here = &value;
  for (const char* key : keys) {
    // A step into a non-object ends the walk; an empty key list returns the value itself.
    if (!here->is_object()) return nullptr;
    auto it = here->find(key);
    if (it == here->end()) return nullptr;
    here = &*it;
  }
  return here;
}

std::string text_at(const Json& value, std::initializer_list<const char*> keys) {
  const Json* found = value_at(value, keys);
  return found && found->is_string() ? found->get<std::string>() : std::string();
}

void _igdb_reset() {
  _igdb_reset_token();
  _igdb_reset_covers();
  _igdb_reset_resolve();
}

}  // namespace lumetra::igdb
