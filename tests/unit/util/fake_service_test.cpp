// The fake outside service is what many integration tests stand on; its routing and its record
// of requests are checked here through the real HTTP client.
#include "support/fake_service.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "util/http_client.hpp"

namespace http = lumetra::util::http;
using lumetra::testing::FakeRequest;
using lumetra::testing::FakeResponse;
using lumetra::testing::FakeService;
using ::testing::ElementsAre;
using ::testing::Pair;

namespace {

// The two-second limit lets a request that gets no answer fail its test instead of hanging it.
http::Options quick() {
  http::Options o;
  o.timeout_s = 2;
  return o;
}

// The body carries the route's name, so the body a client receives tells which route answered.
FakeResponse named(const std::string& name) {
  return FakeResponse::text(name);
}

}  // namespace

// The routes are declared out of order of length, so neither the first nor the last declared can
// win by position: "/api/v4/covers" matches "/", "/api/", "/api/v4/" and "/a", and the longest
// must answer.
TEST(FakeService, ExactRouteBeatsPrefixAndLongerPrefixBeatsShorter) {
  FakeService fake;
  fake.on_prefix("GET", "/", [](const FakeRequest&) { return named("root prefix"); });
  fake.on("GET", "/api/v4/games", named("exact"));
  fake.on_prefix("GET", "/api/", [](const FakeRequest&) { return named("api prefix"); });
  fake.on_prefix("GET", "/api/v4/", [](const FakeRequest&) { return named("v4 prefix"); });
  fake.on_prefix("GET", "/a", [](const FakeRequest&) { return named("short prefix declared last"); });

  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/api/v4/games", "exact"},
      {"/api/v4/covers", "v4 prefix"},
      {"/api/other", "api prefix"},
      {"/apple", "short prefix declared last"},
      {"/zzz", "root prefix"},
  };
  for (const auto& [path, expected] : cases) EXPECT_EQ(http::get(fake.url() + path, quick()).body, expected) << path;
}

// The request between the two declarations shows that a route can be replaced while the service is
// already answering.
TEST(FakeService, LaterRouteReplacesAnEarlierOne) {
  FakeService fake;
  fake.on("GET", "/x", named("first"));
  EXPECT_EQ(http::get(fake.url() + "/x", quick()).body, "first");
  fake.on("GET", "/x", named("second"));
  EXPECT_EQ(http::get(fake.url() + "/x", quick()).body, "second");
}

TEST(FakeService, MethodsMatchAsDeclared) {
  FakeService fake;
  fake.on("POST", "/only-post", named("posted"));
  fake.on("*", "/any", [](const FakeRequest& req) { return named(req.method); });
  fake.on("GET", "/get", named("got"));

  EXPECT_EQ(http::get(fake.url() + "/only-post", quick()).status, 404);
  EXPECT_EQ(http::post_json(fake.url() + "/only-post", "{}", quick()).body, "posted");
  EXPECT_EQ(http::request("DELETE", fake.url() + "/any", "", quick()).body, "DELETE");
  // HEAD is answered by the GET route, and the length is that of the body "got", which GET would
  // have sent.
  auto head = http::head(fake.url() + "/get", quick());
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.header("Content-Length"), "3");
}

TEST(FakeService, RecordsEveryRequestWithItsRawAndDecodedQuery) {
  FakeService fake;
  fake.on("GET", "/API/API_GetGameList.php", FakeResponse::json("[]"));
  // The query mixes a plus sign, an escaped "&" and a repeated name. Splitting has to come before
  // decoding, or "y=k%26y" would break into two parameters.
  http::get(fake.url() + "/API/API_GetGameList.php?i=7&f=1&z=Some+User&y=k%26y&z=again", quick());
  http::get(fake.url() + "/unknown%20path?x", quick());

  auto all = fake.requests();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].query, "i=7&f=1&z=Some+User&y=k%26y&z=again");
  EXPECT_THAT(all[0].params, ElementsAre(Pair("i", "7"), Pair("f", "1"), Pair("z", "Some User"),
                                         Pair("y", "k&y"), Pair("z", "again")));
  // Both values of "z" stay in the list, and a lookup by name gives the last one.
  EXPECT_EQ(all[0].param("z"), "again");
  EXPECT_EQ(all[0].param("missing"), "");
  EXPECT_EQ(all[1].path, "/unknown%20path");  // unmatched requests are recorded too
  EXPECT_EQ(all[1].query, "x");

  EXPECT_EQ(fake.requests_to("/API/API_GetGameList.php").size(), 1u);
  fake.clear_requests();
  EXPECT_TRUE(fake.requests().empty());
}

TEST(FakeService, ChunkedAnswerHasNoContentLength) {
  FakeService fake;
  FakeResponse chunked = FakeResponse::text("abcdefghij");
  chunked.chunked = true;
  // Ten bytes in pieces of three go out as 3, 3, 3 and 1, which the client must join again.
  chunked.piece = 3;
  fake.on("GET", "/c", chunked);
  auto r = http::get(fake.url() + "/c", quick());
  EXPECT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.body, "abcdefghij");
  EXPECT_EQ(r.header("Content-Length"), "");
  EXPECT_EQ(r.header("Transfer-Encoding"), "chunked");
}
