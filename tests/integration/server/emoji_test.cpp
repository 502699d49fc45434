// The emoji proxy against a fake CDN on 127.0.0.1.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "support/fake_service.hpp"
#include "support/server_fixture.hpp"

namespace lumetra::testing {
namespace {

// Runs the server's emoji route against a fake download host and checks both the replies and the
// traffic behind them. The fixture points the server at the fake before starting it. A test
// registers upstream answers where it needs them, asks through client(), and then counts
// cdn.requests() to tell a download from an answer given out of cache/emoji in the data directory.
const char* kSvg = "<svg xmlns=\"http://www.w3.org/2000/svg\"/>";

class EmojiProxy : public ServerFixture {
 protected:
  // the address is in place before the server's threads start and stays until they end
  void SetUp() override {
    ::setenv("LUMETRA_EMOJI_URL", (cdn.url() + "/svg/").c_str(), 1);
    ServerFixture::SetUp();
  }
  void TearDown() override {
    ServerFixture::TearDown();
    ::unsetenv("LUMETRA_EMOJI_URL");
  }
  FakeService cdn;
};

TEST_F(EmojiProxy, DownloadsOnceThenServesTheCachedFile) {
  cdn.on("GET", "/svg/1f600.svg", FakeResponse::bytes(kSvg, "image/svg+xml"));
  // The second round must look exactly like the first, so a client cannot tell a fresh download
  // from a cached file.
  for (int round = 0; round < 2; ++round) {
    auto reply = client().get("/emoji/1f600.svg");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, kSvg);
    EXPECT_EQ(reply.header("Content-Type"), "image/svg+xml");
    EXPECT_EQ(reply.header("Cache-Control"), "public, max-age=31536000, immutable");
  }
  // ASSERT stops the test here, because the next line indexes the first request and an empty list
  // has none.
  ASSERT_EQ(cdn.requests().size(), 1u);
  EXPECT_EQ(cdn.requests()[0].header("User-Agent"), "Mozilla/5.0");
  EXPECT_TRUE(std::filesystem::exists(data_dir() / "cache/emoji/1f600.svg"));
}

TEST_F(EmojiProxy, JoinedCodes) {
  cdn.on("GET", "/svg/1f468-200d-1f469.svg", FakeResponse::bytes(kSvg, "image/svg+xml"));
  EXPECT_EQ(client().get("/emoji/1f468-200d-1f469.svg").status, 200);
}

TEST_F(EmojiProxy, MalformedCodesAreBare404s) {
  // Bad forms: upper-case hex, a trailing, leading or doubled hyphen, a letter outside hex, no
  // code at all, an encoded slash and an encoded space.
  for (const char* target : {"/emoji/1F600.svg", "/emoji/1f600-.svg", "/emoji/-1f600.svg",
                             "/emoji/1f600--200d.svg", "/emoji/1g600.svg", "/emoji/.svg",
                             "/emoji/..%2F1f600.svg", "/emoji/1f600%20.svg"}) {
    auto reply = client().get(target);
    EXPECT_EQ(reply.status, 404) << target;
    // The absent headers tell this refusal from the 404 of a failed download, which does carry
    // Access-Control-Allow-Origin.
    EXPECT_FALSE(reply.has_header("Access-Control-Allow-Origin")) << target;
    EXPECT_FALSE(reply.has_header("Content-Type")) << target;
    EXPECT_EQ(reply.body, "") << target;
  }
  EXPECT_TRUE(cdn.requests().empty());
}

TEST_F(EmojiProxy, OtherExtensionsAreWebFiles) {
  write_web("emoji/1f601.png", "png");
  auto reply = client().get("/emoji/1f601.png");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, "png");
  EXPECT_EQ(client().get("/emoji/1f602.png").status, 404);
  EXPECT_TRUE(cdn.requests().empty());
}

TEST_F(EmojiProxy, FailedDownloadIsRememberedForTheRun) {
  cdn.on("GET", "/svg/1f9ff.svg", FakeResponse::text("gone", 404));
  for (int round = 0; round < 2; ++round) {
    auto reply = client().get("/emoji/1f9ff.svg");
    EXPECT_EQ(reply.status, 404);
    EXPECT_EQ(reply.header("Access-Control-Allow-Origin"), "*");
  }
  // Two 404s but one upstream request: the second was answered from memory of the failure, and no
  // cache file was left behind.
  EXPECT_EQ(cdn.requests().size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(data_dir() / "cache/emoji/1f9ff.svg"));
}

TEST_F(EmojiProxy, CachedFilesKeepWorkingWithoutTheCdn) {
  write_data("cache/emoji/2764.svg", kSvg);
  auto reply = client().get("/emoji/2764.svg");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, kSvg);
  EXPECT_TRUE(cdn.requests().empty());
}

TEST_F(EmojiProxy, ConcurrentRequestsShareOneDownload) {
  FakeResponse slow = FakeResponse::bytes(kSvg, "image/svg+xml");
  slow.delay = std::chrono::milliseconds(300);  // keeps the first download open while the second asks
  cdn.on("GET", "/svg/1f680.svg", slow);
  // Each reply is written by one thread and read after both joins, so no lock is needed.
  HttpReply first, second;
  std::thread a([&] { first = client().get("/emoji/1f680.svg"); });
  std::thread b([&] { second = client().get("/emoji/1f680.svg"); });
  a.join();
  b.join();
  EXPECT_EQ(first.status, 200);
  EXPECT_EQ(second.status, 200);
  EXPECT_EQ(second.body, kSvg);
  EXPECT_EQ(cdn.requests().size(), 1u);
}

}  // namespace
}  // namespace lumetra::testing
