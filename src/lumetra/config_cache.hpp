#pragma once
// The last document read from config.json, kept while the file is unchanged, because the
// document is loaded many times per request and parsing per-game maps of thousands of games
// each time would dominate every answer.
//
// A file counts as unchanged when its device, inode, size, modification and change times
// all match. Time stamps are coarse on some file systems, so a file changed within the last
// few seconds is re-read and its text compared before the cached document is trusted.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "util/json.hpp"

namespace lumetra::config {

class DocumentCache {
 public:
  // slack: how long after its last time stamp a file is still compared by its text. A change
  // made more than two seconds after the last one always shows in the time stamps, even on
  // file systems that keep them in two-second steps.
  explicit DocumentCache(std::chrono::nanoseconds slack = std::chrono::seconds(2))
      : slack_ns_(slack.count()) {}

  // Turns the file's text into the document to keep.
  using Build = std::function<Json(std::string_view text)>;

  // The document for the file at path, built from its current text or taken from the cache;
  // nullptr when the file does not exist or cannot be read.
  std::shared_ptr<const Json> get(const std::filesystem::path& path, const Build& build);
  // The last document kept for path, whether or not the file still matches; nullptr if none.
  std::shared_ptr<const Json> last(const std::filesystem::path& path) const;

 private:
  struct Identity {
    std::uint64_t device = 0, inode = 0, size = 0;
    std::int64_t modified_ns = 0, changed_ns = 0;
    bool operator==(const Identity&) const = default;
  };
  struct Entry {
    std::filesystem::path path;
    Identity identity;
    std::string text;
    std::int64_t read_at_ns = 0;  // wall-clock time just before text was read
    std::shared_ptr<const Json> document;
  };

  std::int64_t slack_ns_;
  mutable std::mutex mutex_;  // guards entry_ only; documents are shared read-only
  std::shared_ptr<const Entry> entry_;
};

}  // namespace lumetra::config
