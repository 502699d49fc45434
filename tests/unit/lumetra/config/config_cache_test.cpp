#include "lumetra/config/cache.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace lumetra::config {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Cache = DocumentCache<std::string>;

class DocumentCacheTest : public ::testing::Test {
 protected:
  // The kept value is the text as read, so a stale value shows.
  std::shared_ptr<const std::string> get(Cache& cache) {
    return cache.get(file_, [this](std::string_view text) {
      ++builds_;
      return std::string(text);
    });
  }
  static std::string text_of(const std::shared_ptr<const std::string>& value) {
    return value ? *value : "<none>";
  }
  void replace_file(const std::string& text) {
    dir_.write("other", text);
    fs::rename(dir_.path() / "other", file_);
  }

  testing::TempDir dir_;
  fs::path file_ = dir_.path() / "config.json";
  int builds_ = 0;
};

TEST_F(DocumentCacheTest, UnchangedFileIsBuiltOnce) {
  Cache cache(0ns);  // trust the time stamps at once
  dir_.write("config.json", "one");
  const auto first = get(cache);
  const auto second = get(cache);
  EXPECT_EQ(text_of(second), "one");
  EXPECT_EQ(first, second);
  EXPECT_EQ(builds_, 1);
}

TEST_F(DocumentCacheTest, ReplacedChangedOrDeletedFileIsSeen) {
  Cache cache(0ns);
  dir_.write("config.json", "one");
  EXPECT_EQ(text_of(get(cache)), "one");
  replace_file("two");
  EXPECT_EQ(text_of(get(cache)), "two");
  dir_.write("config.json", "three, longer");
  EXPECT_EQ(text_of(get(cache)), "three, longer");
  fs::remove(file_);
  EXPECT_EQ(get(cache), nullptr);
  EXPECT_NE(cache.last(file_), nullptr);  // kept for reuse, never given as the answer
}

TEST_F(DocumentCacheTest, RecentChangeOfTheSameSizeIsSeen) {
  Cache cache;  // within the slack the text is compared
  dir_.write("config.json", "aaaa");
  EXPECT_EQ(text_of(get(cache)), "aaaa");
  dir_.write("config.json", "bbbb");  // same inode, same size, perhaps the same time stamp
  EXPECT_EQ(text_of(get(cache)), "bbbb");
}

TEST_F(DocumentCacheTest, SameTextWrittenAgainIsNotBuiltAgain) {
  Cache cache;
  dir_.write("config.json", "same");
  const auto first = get(cache);
  replace_file("same");
  EXPECT_EQ(get(cache), first);
  EXPECT_EQ(builds_, 1);
}

TEST_F(DocumentCacheTest, RememberedWriteIsNotBuilt) {
  Cache cache;
  const auto started = wall_clock_ns();
  dir_.write("config.json", "written");
  cache.remember(file_, "written", std::make_shared<const std::string>("kept"), started);
  EXPECT_EQ(text_of(get(cache)), "kept");
  EXPECT_EQ(builds_, 0);

  // another writer right after: its text differs, so it is read
  dir_.write("config.json", "WRITTEN");
  EXPECT_EQ(text_of(get(cache)), "WRITTEN");
}

TEST_F(DocumentCacheTest, EachPathHasItsOwnValue) {
  Cache cache(0ns);
  dir_.write("config.json", "one");
  get(cache);
  testing::TempDir other;
  other.write("config.json", "one");
  EXPECT_EQ(cache.last(other.path() / "config.json"), nullptr);
  EXPECT_EQ(text_of(cache.get(other.path() / "config.json",
                              [](std::string_view) { return std::string("other"); })),
            "other");
}

}  // namespace
}  // namespace lumetra::config
