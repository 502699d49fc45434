#pragma once
// The data directory and the configuration document config.json in it.
#include <filesystem>
#include <memory>
#include <mutex>

#include "util/json.hpp"

namespace lumetra::config {

// LUMETRA_DATA_DIR, else <APPDATA or HOME>/Lumetra; created (with cache/boxart) each call.
std::filesystem::path data_dir();
// config.json in the data directory.
std::filesystem::path config_path();
// Every key a loaded document has, in order, with its default.
const Json& defaults();

// The complete document: defaults with the stored document laid over them, credentials readable.
Json load();
// The same document, shared and read-only: no copy of the per-game maps is made, so readers
// that change nothing (lists, look-ups of one game) should prefer it.
std::shared_ptr<const Json> load_shared();
// Writes the whole document, credentials protected; throws only if the fallback write fails.
void save(const Json& document);
// Lays a partial document over the stored one (one level deep), saves and returns the result.
Json update(const Json& patch);
// Held by save and update; hold it too across any other read-change-write of the document.
std::recursive_mutex& mutex();

}  // namespace lumetra::config
