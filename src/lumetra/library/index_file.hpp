#pragma once
// library.json on disk: one lock for every writer, whole-file atomic replacement, and reads
// that never see a partly written file.
#include <filesystem>
#include <memory>
#include <mutex>

#include "util/json.hpp"

namespace lumetra::library {

std::filesystem::path index_path();
// Held by every read-change-write of library.json and by every write.
std::mutex& index_writer_mutex();
// The stored index as written (no customisation); the empty index when missing, unreadable,
// not JSON or not shaped like an index. Parsed again only when the file has changed.
Json read_index_file();
// The same, shared and read-only: the same object for as long as the file is unchanged, so a
// caller can tell by the pointer whether the index changed.
std::shared_ptr<const Json> read_index_shared();
// Replaces library.json with the index (2-space JSON, ASCII only). Hold the writer lock.
// Throws std::runtime_error when the file cannot be written.
void write_index_file(const Json& index);
// {"systems": [], "games": []}
Json empty_index();

}  // namespace lumetra::library
