#pragma once
// The last document read from config.json, kept while the file is unchanged, because the
// document is loaded many times per request and parsing per-game maps of thousands of games
// each time would dominate every answer.
//
// A file counts as unchanged when its device, inode, size, modification and change times
// all match. Time stamps are coarse on some file systems, so a file changed within the last
// few seconds is re-read and its text compared before the kept document is trusted.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/clock.hpp"
#include "platform/files.hpp"

namespace lumetra::config {

using platform::FileIdentity;
using platform::FileRead;
using platform::identity_of;
using platform::read_file_version;
using platform::wall_clock_ns;

template <class Value>
class DocumentCache {
 public:
  // Turns the file's text into the value to keep.
  using Build = std::function<Value(std::string_view text)>;

  // slack: how long after its last time stamp a file is still compared by its text. A change
  // made more than two seconds after the last one always shows in the time stamps, even on
  // file systems that keep them in two-second steps.
  explicit DocumentCache(std::chrono::nanoseconds slack = std::chrono::seconds(2))
      : slack_ns_(slack.count()) {}

  // The value for the file at path, built from its current text or the kept one;
  // nullptr when the file does not exist or cannot be read.
  std::shared_ptr<const Value> get(const std::filesystem::path& path, const Build& build) {
    const auto cached = current();
    const auto read = read_file_version(path, [&](const FileIdentity& identity) {
      return cached && cached->path == path && cached->identity == identity &&
             std::max(identity.modified_ns, identity.changed_ns) + slack_ns_ < cached->read_at_ns;
    });
    if (!read) return nullptr;
    if (!read->text) return cached->value;
    // a file rewritten with the same text (a save that changed nothing) needs no parsing
    auto value = cached && cached->path == path && cached->text == *read->text
                     ? cached->value
                     : std::make_shared<const Value>(build(*read->text));
    keep(Entry{path, read->identity, std::move(*read->text), read->read_at_ns, value});
    return value;
  }

  // The last value kept for path, whether or not the file still matches; nullptr if none.
  std::shared_ptr<const Value> last(const std::filesystem::path& path) const {
    const auto cached = current();
    return cached && cached->path == path ? cached->value : nullptr;
  }

  // Records that path was just given text, whose value is value; written_at_ns is the time
  // taken before writing began. The text is compared again until the time stamps are trusted.
  void remember(const std::filesystem::path& path, std::string text,
                std::shared_ptr<const Value> value, std::int64_t written_at_ns) {
    const auto identity = identity_of(path);
    if (!identity) return forget();
    keep(Entry{path, *identity, std::move(text), written_at_ns, std::move(value)});
  }

  void forget() {
    std::lock_guard lock(mutex_);
    entry_.reset();
  }

 private:
  struct Entry {
    std::filesystem::path path;
    FileIdentity identity;
    std::string text;
    std::int64_t read_at_ns = 0;
    std::shared_ptr<const Value> value;
  };

  std::shared_ptr<const Entry> current() const {
    std::lock_guard lock(mutex_);
    return entry_;
  }
  void keep(Entry entry) {
    auto kept = std::make_shared<const Entry>(std::move(entry));
    std::lock_guard lock(mutex_);
    entry_ = std::move(kept);
  }

  std::int64_t slack_ns_;
  mutable std::mutex mutex_;  // guards entry_ only; values are shared read-only
  std::shared_ptr<const Entry> entry_;
};

}  // namespace lumetra::config
