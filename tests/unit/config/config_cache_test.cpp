/*
 * Checks when DocumentCache reads a document anew and when it hands back the one it holds. The
 * fixture's build function wraps the file's text in a JSON string and counts its calls, so builds_
 * tells how often a text was really parsed. A cache made with 0ns goes by the time stamps at once,
 * while the default one compares the text of a file changed a short while ago.
 */
#include "lumetra/config_cache.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/temp_dir.hpp"

namespace lumetra::config {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class DocumentCacheTest : public ::testing::Test {
 protected:
  std::shared_ptr<const Json> get(DocumentCache& cache) {
    return cache.get(file_, [this](std::string_view text) {
      ++builds_;
      return Json(std::string(text));
    });
  }
  static std::string text_of(const std::shared_ptr<const Json>& doc) {
    return doc ? doc->get<std::string>() : "<none>";
  }

  testing::TempDir dir_;
  // Built from dir_, so dir_ has to be declared before it.
  fs::path file_ = dir_.path() / "config.json";
  int builds_ = 0;
};

TEST_F(DocumentCacheTest, UnchangedFileIsBuiltOnce) {
  DocumentCache cache(0ns);  // trust the time stamps at once
  dir_.write("config.json", "one");
  const auto first = get(cache);
  const auto second = get(cache);
  EXPECT_EQ(text_of(second), "one");
  // Compares the pointers, not the texts: both calls must return the very same document.
  EXPECT_EQ(first, second);
  EXPECT_EQ(builds_, 1);
}

TEST_F(DocumentCacheTest, ReplacedOrDeletedFileIsSeen) {
  DocumentCache cache(0ns);
  dir_.write("config.json", "one");
  EXPECT_EQ(text_of(get(cache)), "one");
  dir_.write("other", "two");
  // "two" is as long as "one", so the size cannot give the change away; the cache has to notice
  // that another file has taken the name.
  fs::rename(dir_.path() / "other", file_);
  EXPECT_EQ(text_of(get(cache)), "two");
  // This time the file is rewritten in place and its size changes.
  dir_.write("config.json", "three, longer");
  EXPECT_EQ(text_of(get(cache)), "three, longer");
  fs::remove(file_);
  EXPECT_EQ(get(cache), nullptr);
  EXPECT_EQ(cache.last(file_) != nullptr, true);  // kept for reuse, not for answers
}

TEST_F(DocumentCacheTest, RecentChangeOfTheSameSizeIsSeen) {
  DocumentCache cache;  // within the slack the text is compared
  dir_.write("config.json", "aaaa");
  EXPECT_EQ(text_of(get(cache)), "aaaa");
  dir_.write("config.json", "bbbb");  // same inode, same size, perhaps the same time stamp
  EXPECT_EQ(text_of(get(cache)), "bbbb");
}

// The file is a new one but its text is not, so the cache must return the earlier document, the
// same pointer, without building again.
TEST_F(DocumentCacheTest, SameTextWrittenAgainIsNotParsedAgain) {
  DocumentCache cache;
  dir_.write("config.json", "same");
  const auto first = get(cache);
  dir_.write("other", "same");
  fs::rename(dir_.path() / "other", file_);
  EXPECT_EQ(get(cache), first);
  EXPECT_EQ(builds_, 1);
}

TEST_F(DocumentCacheTest, EachPathHasItsOwnDocument) {
  DocumentCache cache(0ns);
  dir_.write("config.json", "one");
  get(cache);
  // The same file name and the same text in another folder: only the full path differs. The build
  // function returns "other", which shows that the first folder's "one" was not reused.
  testing::TempDir other;
  other.write("config.json", "one");
  EXPECT_EQ(cache.last(other.path() / "config.json"), nullptr);
  EXPECT_EQ(text_of(cache.get(other.path() / "config.json",
                              [](std::string_view) { return Json("other"); })),
            "other");
}

}  // namespace
}  // namespace lumetra::config
