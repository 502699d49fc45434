#pragma once
// The IGDB client's process-wide records, for the parts of the client that share them.
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "util/json.hpp"

namespace lumetra::igdb {

// A JSON object of key -> answer kept in a file of the cache folder: read once (again when
// the data directory changes), rewritten whole as one line after every new entry.
class FileCache {
 public:
  explicit FileCache(std::string file_name) : file_name_(std::move(file_name)) {}
  std::optional<Json> get(const std::string& key);
  // Stores value under key and rewrites the file (a failed write is ignored).
  void put(const std::string& key, Json value);
  void forget();  // drops the loaded copy; the next use reads the file again

 private:
  Json& entries();  // with mutex_ held
  std::string file_name_;
  std::mutex mutex_;
  std::filesystem::path loaded_from_;
  Json entries_;
  bool loaded_ = false;
};

// The JSON value at a path of object keys, or nullptr.
const Json* value_at(const Json& value, std::initializer_list<const char*> keys);
// The text at a path when it is a non-empty string, else "".
std::string text_at(const Json& value, std::initializer_list<const char*> keys);

void _igdb_reset_token();
void _igdb_reset_covers();
void _igdb_reset_resolve();

}  // namespace lumetra::igdb
