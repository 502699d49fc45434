/*
 * Runs the HTTP client's requests, streamed downloads and percent-encoding against expected
 * results, using real sockets to servers inside the test process. Most tests declare routes on a
 * fake service, call the client, then check the returned result and often the requests the service
 * recorded. A route must be declared before the call that relies on it. Where a status line has to
 * reach the client byte for byte, a server for a single connection sends it instead. Download
 * tests also look into the target folder, since a failed transfer must leave neither a partial
 * file nor a damaged old one.
 */
#include "util/http_client.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <thread>

#include "support/fake_service.hpp"
#include "support/temp_dir.hpp"

namespace http = lumetra::util::http;
using lumetra::testing::FakeRequest;
using lumetra::testing::FakeResponse;
using lumetra::testing::FakeService;
using lumetra::testing::TempDir;
using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Pair;

namespace {

// The limit is in seconds and may be a fraction: time-out tests pass 0.3 to finish soon, while the
// others keep the roomier default.
http::Options quick(double timeout_s = 2.0) {
  http::Options o;
  o.timeout_s = timeout_s;
  return o;
}

// Files in a folder, so a test can see that nothing half-written stayed behind.
std::vector<std::string> names_in(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename());
  // A directory iterator gives entries in no fixed order, so they are sorted to compare with a
  // fixed list.
  std::sort(names.begin(), names.end());
  return names;
}

// Cycles through the alphabet, so a lost or swapped piece shows up in a comparison, which a run of
// one letter would hide. Position 256, for example, holds 'w', as 256 % 26 is 22.
std::string pattern(std::size_t size) {
  std::string s(size, '\0');
  for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>('a' + i % 26);
  return s;
}

// Answers one connection with fixed bytes: for status lines the fake's server library would
// not send as given.
class OneShotServer {
 public:
  // The port is left at zero, so the system picks a free one and getsockname reads it back. The
  // socket already listens before the thread starts, so a client may connect as soon as the
  // constructor returns, even if accept has not been reached yet.
  explicit OneShotServer(std::string reply) : reply_(std::move(reply)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(fd_, 4) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
      throw std::runtime_error("cannot listen");
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  // The order matters. Shutting the socket down wakes a thread still waiting in accept when no
  // client came; the join then waits for serve() to finish, and only after that is the descriptor
  // closed, so the thread can't use a number that has been given to something else.
  ~OneShotServer() {
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

 private:
  // Runs on the thread and serves one client, then ends. The send asks for no SIGPIPE, so a client
  // that has already gone can't end the test process.
  void serve() {
    int client = ::accept(fd_, nullptr, nullptr);
    if (client < 0) return;
    std::string request;
    char buf[4096];
    // Reads up to the blank line that ends the request headers before replying. The search runs
    // over all the text so far, because the four bytes may arrive split between two reads. Closing
    // with unread request data could reset the connection and lose the reply.
    while (request.find("\r\n\r\n") == std::string::npos) {
      ssize_t n = ::recv(client, buf, sizeof buf, 0);
      if (n <= 0) break;
      request.append(buf, static_cast<std::size_t>(n));
    }
    (void)!::send(client, reply_.data(), reply_.size(), MSG_NOSIGNAL);
    ::close(client);
  }

  std::string reply_;
  int fd_ = -1;
  int port_ = 0;
  // Uses the other members through the captured pointer, so it is started last in the constructor
  // and joined before the socket is closed.
  std::thread thread_;
};

}  // namespace

TEST(HttpClient, GetSendsHeadersAndReturnsTheAnswer) {
  FakeService fake;
  FakeResponse answer = FakeResponse::json(R"({"a": 1})");
  answer.headers.emplace_back("X-Served-By", "fake");
  fake.on("GET", "/api/thing", answer);

  auto options = quick();
  options.headers = {{"User-Agent", "Lumetra/0.1"}, {"Authorization", "Bearer "}};
  auto r = http::get(fake.url() + "/api/thing?q=a%20b&z=1", options);

  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.reason, "OK");
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(r.body, R"({"a": 1})");
  // Header names are looked up without regard to case, and a missing header gives an empty string,
  // not an error.
  EXPECT_EQ(r.header("content-type"), "application/json");
  EXPECT_EQ(r.header("X-SERVED-BY"), "fake");
  EXPECT_EQ(r.header("X-Missing"), "");

  // The lookup goes by path alone; the query string is kept apart, still in its encoded form.
  auto seen = fake.requests_to("/api/thing");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].query, "q=a%20b&z=1");
  EXPECT_EQ(seen[0].header("User-Agent"), "Lumetra/0.1");
  EXPECT_EQ(seen[0].header("Authorization"), "Bearer");  // the server drops trailing blanks
  EXPECT_EQ(seen[0].header("Expect"), "");
  EXPECT_EQ(seen[0].body, "");
}

// The fake gives an empty string for a header that was not sent, so this shows that the client
// adds no default name.
TEST(HttpClient, WithoutAUserAgentOfItsOwnNoneIsSent) {
  FakeService fake;
  fake.on("GET", "/", FakeResponse::text("hi"));
  ASSERT_TRUE(http::get(fake.url() + "/", quick()).ok);
  EXPECT_EQ(fake.requests()[0].header("User-Agent"), "");
}

TEST(HttpClient, HeadGetsStatusAndHeadersWithoutBody) {
  FakeService fake;
  fake.on("GET", "/file.7z", FakeResponse::bytes(std::string(5000, 'x')));
  auto r = http::head(fake.url() + "/file.7z", quick());
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "");
  // The length describes the body a GET would bring, although none was sent. A client that waited
  // for those 5000 bytes would run into its time-out.
  EXPECT_EQ(r.header("Content-Length"), "5000");
  EXPECT_EQ(fake.requests()[0].method, "HEAD");
}

TEST(HttpClient, PostJsonSendsTheBodyWithItsType) {
  FakeService fake;
  fake.on("POST", "/api/echo", [](const FakeRequest& req) {
    return FakeResponse::json("{\"got\": \"" + req.body + "\"}");
  });
  auto options = quick();
  // A type set by the caller must give way to the JSON type, which is checked on the recorded
  // request below.
  options.headers = {{"Content-Type", "text/plain"}};
  auto r = http::post_json(fake.url() + "/api/echo", "{}", options);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.body, R"({"got": "{}"})");
  auto seen = fake.requests()[0];
  EXPECT_EQ(seen.method, "POST");
  EXPECT_EQ(seen.body, "{}");
  EXPECT_EQ(seen.header("Content-Type"), "application/json");
  EXPECT_EQ(seen.header("Content-Length"), "2");
}

TEST(HttpClient, OtherMethodsCarryTheirBody) {
  FakeService fake;
  fake.on("*", "/item", [](const FakeRequest& req) { return FakeResponse::text(req.method + ":" + req.body); });
  const std::string big(200000, 'b');  // large enough that a client would normally ask to continue
  auto options = quick();
  options.headers = {{"Content-Type", "application/octet-stream"}};
  for (std::string method : {"PUT", "PATCH", "DELETE", "POST"}) {
    auto r = http::request(method, fake.url() + "/item", big, options);
    EXPECT_TRUE(r.ok) << method << ": " << r.error;
    // Compares inside EXPECT_TRUE, so a failure prints the number of bytes and not the 200000
    // letters themselves.
    EXPECT_TRUE(r.body == method + ":" + big) << method << " answered " << r.body.size() << " bytes";
  }
  auto empty_post = http::request("POST", fake.url() + "/item", "", quick());
  EXPECT_EQ(empty_post.body, "POST:");
  // An empty POST still states its length as zero, so the server knows that no body follows.
  EXPECT_EQ(fake.requests().back().header("Content-Length"), "0");
}

TEST(HttpClient, FollowsRedirectsAndReportsTheFinalAnswer) {
  FakeService fake;
  FakeResponse moved;
  moved.status = 302;
  // The first hop gives a path relative to the server, the second a full address with a query; the
  // client must resolve both forms.
  moved.headers = {{"Location", "/step2"}, {"X-Hop", "first"}};
  fake.on("GET", "/start", moved);
  FakeResponse moved_again;
  moved_again.status = 301;
  moved_again.headers = {{"Location", fake.url() + "/final?x=1"}};
  fake.on("GET", "/step2", moved_again);
  fake.on("GET", "/final", FakeResponse::text("arrived"));

  auto r = http::get(fake.url() + "/start", quick());
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "arrived");
  EXPECT_EQ(r.header("X-Hop"), "");  // headers of the last answer only
  EXPECT_EQ(fake.requests_to("/final").at(0).query, "x=1");

  auto options = quick();
  // Without following, the 302 is itself the final answer: it counts as a failure, but its status
  // and headers stay available to the caller.
  options.follow_redirects = false;
  auto stay = http::get(fake.url() + "/start", options);
  EXPECT_FALSE(stay.ok);
  EXPECT_EQ(stay.status, 302);
  EXPECT_EQ(stay.error, "HTTP Error 302: Found");
  EXPECT_EQ(stay.header("Location"), "/step2");
}

TEST(HttpClient, PostRedirectedBySeeOtherBecomesGet) {
  FakeService fake;
  FakeResponse see_other;
  see_other.status = 303;
  see_other.headers = {{"Location", "/result"}};
  fake.on("POST", "/submit", see_other);
  // The result path has a GET route only, so a client that repeated the POST there would get a
  // 404.
  fake.on("GET", "/result", FakeResponse::text("done"));
  auto r = http::post_json(fake.url() + "/submit", R"({"a": 1})", quick());
  EXPECT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.body, "done");
  auto last = fake.requests().back();
  EXPECT_EQ(last.method, "GET");
  EXPECT_EQ(last.body, "");
}

TEST(HttpClient, RedirectLoopEndsWithTheTransportText) {
  FakeService fake;
  FakeResponse loop;
  loop.status = 302;
  loop.headers = {{"Location", "/loop"}};
  fake.on("GET", "/loop", loop);
  auto r = http::get(fake.url() + "/loop", quick());
  EXPECT_FALSE(r.ok);
  EXPECT_THAT(r.error, HasSubstr("redirect"));
  // Eleven allows for the first request and ten followed redirects.
  EXPECT_LE(fake.requests().size(), 11u);
}

TEST(HttpClient, RedirectToAnotherSchemeIsRefused) {
  FakeService fake;
  FakeResponse to_file;
  to_file.status = 302;
  // The service may send the client to any address, so a redirect must not be able to turn a web
  // request into a read of a local file.
  to_file.headers = {{"Location", "file:///etc/passwd"}};
  fake.on("GET", "/", to_file);
  auto r = http::get(fake.url() + "/", quick());
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.body.find("root:"), std::string::npos);
  // The same scheme is refused when the caller asks for it directly, so the rule does not depend
  // on a redirect.
  EXPECT_FALSE(http::get("file:///etc/passwd", quick()).ok);
}

TEST(HttpClient, ErrorStatusNamesCodeAndReason) {
  FakeService fake;
  fake.on("GET", "/boom", FakeResponse::text("it broke", 500));

  struct Case {
    std::string path;
    int status;
    std::string error;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"/nothing-here", 404, "HTTP Error 404: Not Found", "not found"},
      {"/boom", 500, "HTTP Error 500: Internal Server Error", "it broke"},
  };
  for (const auto& c : cases) {
    auto r = http::get(fake.url() + c.path, quick());
    EXPECT_FALSE(r.ok) << c.path;
    EXPECT_EQ(r.status, c.status) << c.path;
    EXPECT_EQ(r.error, c.error) << c.path;
    EXPECT_EQ(r.body, c.body) << c.path;  // the error page stays readable
  }
}

TEST(HttpClient, ReasonPhraseIsTheServersOwn) {
  struct Case {
    std::string status_line;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"HTTP/1.1 404 Nope, Not Here", "HTTP Error 404: Nope, Not Here"},
      {"HTTP/1.1 429 Slow Down Please", "HTTP Error 429: Slow Down Please"},
      {"HTTP/1.1 503", "HTTP Error 503: Service Unavailable"},  // none sent: the usual phrase
      {"HTTP/1.0 500 Oops", "HTTP Error 500: Oops"},
  };
  for (const auto& c : cases) {
    // A new server is made for each case, because one instance answers a single connection. The
    // stated length of four matches "body", so the client can tell that the answer is complete.
    OneShotServer server(c.status_line + "\r\nContent-Length: 4\r\nConnection: close\r\n\r\nbody");
    auto r = http::get(server.url(), quick());
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, c.error) << c.status_line;
    EXPECT_EQ(r.body, "body");
  }
}

TEST(HttpClient, SilentServerTimesOut) {
  FakeService fake;
  FakeResponse late = FakeResponse::text("too late");
  late.delay = 5s;
  fake.on("GET", "/slow", late);
  auto r = http::get(fake.url() + "/slow", quick(0.3));
  EXPECT_FALSE(r.ok);
  // No status line arrived before the limit, so the status stays zero.
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.error, "timed out");
}

TEST(HttpClient, BodyThatStallsMidwayTimesOut) {
  FakeService fake;
  FakeResponse stall = FakeResponse::bytes(pattern(100));
  // Ten of the hundred bytes go out before a pause far longer than the 0.3 seconds allowed. The
  // headers have arrived by then, so the status is 200 although the request failed.
  stall.piece = 10;
  stall.pause = 5s;
  fake.on("GET", "/stall", stall);
  auto r = http::get(fake.url() + "/stall", quick(0.3));
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.error, "timed out");
}

TEST(HttpClient, TimeOutCountsEachWaitNotTheWholeTransfer) {
  FakeService fake;
  FakeResponse trickle = FakeResponse::bytes(pattern(60));
  trickle.piece = 10;
  trickle.pause = 40ms;  // six pieces take longer than one wait may, each far shorter
  fake.on("GET", "/trickle", trickle);
  auto r = http::get(fake.url() + "/trickle", quick(0.8));
  EXPECT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.body, pattern(60));

  auto limited = quick(0.8);
  // Six pieces have at least five pauses of 40 ms between them, 200 ms in all. That is over this
  // limit of 100 ms for the whole transfer, while a single pause stays far below the 0.8 seconds
  // allowed for one wait.
  limited.total_timeout_s = 0.1;
  auto cut = http::get(fake.url() + "/trickle", limited);
  EXPECT_FALSE(cut.ok);
  EXPECT_EQ(cut.error, "timed out");
}

TEST(HttpClient, RefusedConnectionGivesTheTransportText) {
  std::string url;
  {
    // The service lives only inside this block. Its address is copied out, and after the block its
    // port no longer has a listener, so the connection is refused at once.
    FakeService gone;
    url = gone.url() + "/";
  }
  auto r = http::get(url, quick());
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.error, "timed out");
  // Leaving out the first letter lets the text match both "Connect" and "connect".
  EXPECT_THAT(r.error, HasSubstr("onnect"));
  EXPECT_EQ(r.error.find('\n'), std::string::npos);
}

TEST(HttpClient, DroppedConnectionIsAnError) {
  FakeService fake;
  FakeResponse cut = FakeResponse::bytes(pattern(1000));
  // The connection closes after 400 of the 1000 bytes. The client must report that as a failure of
  // its own kind, neither as a short success nor as a time-out.
  cut.drop_after = 400;
  fake.on("GET", "/cut", cut);
  auto r = http::get(fake.url() + "/cut", quick());
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.error, "");
  EXPECT_NE(r.error, "timed out");
}

TEST(HttpClient, HeaderThatWouldSplitTheRequestIsRefused) {
  FakeService fake;
  fake.on("GET", "/", FakeResponse::text("hi"));
  auto options = quick();
  // The line break inside the value would end the header and start a second one of the caller's
  // making.
  options.headers = {{"X-Name", "value\r\nX-Injected: 1"}};
  auto r = http::get(fake.url() + "/", options);
  EXPECT_FALSE(r.ok);
  EXPECT_THAT(r.error, HasSubstr("invalid header"));
  // The refusal has to come before sending, so the service must not have seen a request at all.
  EXPECT_TRUE(fake.requests().empty());
}

TEST(HttpClient, WorksFromManyThreadsAtOnce) {
  FakeService fake;
  fake.on_prefix("GET", "/n/", [](const FakeRequest& req) { return FakeResponse::text(req.path.substr(3)); });
  std::vector<std::thread> threads;
  // Sized before the threads start, so each writes to its own element without a lock and the
  // vector never moves. The index is captured by value, since the loop variable goes on changing.
  std::vector<std::string> bodies(6);
  for (int i = 0; i < 6; ++i)
    threads.emplace_back([&, i] { bodies[i] = http::get(fake.url() + "/n/" + std::to_string(i), quick()).body; });
  for (auto& t : threads) t.join();
  for (int i = 0; i < 6; ++i) EXPECT_EQ(bodies[i], std::to_string(i));
}

// Downloads

TEST(HttpDownload, StreamsInWholeChunksWithProgress) {
  FakeService fake;
  FakeResponse file = FakeResponse::bytes(pattern(1000));
  file.piece = 300;  // arrival pieces differ from the chunks reported
  fake.on("GET", "/core.zip", file);
  TempDir dir;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> calls;
  // The folder "sub" does not exist yet; the download has to create it.
  auto target = dir.path() / "sub" / "core.zip";
  auto r = http::download(fake.url() + "/core.zip", target,
                          [&](std::uint64_t done, std::uint64_t total) {
                            calls.emplace_back(done, total);
                            return true;
                          },
                          quick(), 256);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "");
  // Progress comes after each full chunk of 256 bytes, whatever sizes arrive from the network, and
  // once more for the rest: 1000 - 3 * 256 leaves 232 bytes, which bring the count to 1000.
  EXPECT_THAT(calls, ElementsAre(Pair(256, 1000), Pair(512, 1000), Pair(768, 1000), Pair(1000, 1000)));
  EXPECT_EQ(lumetra::testing::read_file(target), pattern(1000));
  // Only the finished file may remain, with no temporary one beside it.
  EXPECT_THAT(names_in(target.parent_path()), ElementsAre("core.zip"));
}

TEST(HttpDownload, WithoutContentLengthTheTotalIsZero) {
  FakeService fake;
  FakeResponse file = FakeResponse::bytes(pattern(600));
  // A chunked answer does not state its length, so the callback gets zero as the total, meaning
  // unknown.
  file.chunked = true;
  file.piece = 100;
  fake.on("GET", "/stream", file);
  TempDir dir;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> calls;
  auto r = http::download(fake.url() + "/stream", dir.path() / "out.bin",
                          [&](std::uint64_t done, std::uint64_t total) {
                            calls.emplace_back(done, total);
                            return true;
                          },
                          quick(), 256);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.header("Content-Length"), "");
  // Two full chunks make 512 bytes, and the last call reports the remaining 88.
  EXPECT_THAT(calls, ElementsAre(Pair(256, 0), Pair(512, 0), Pair(600, 0)));
  EXPECT_EQ(lumetra::testing::read_file(dir.path() / "out.bin"), pattern(600));
}

TEST(HttpDownload, EmptyBodyMakesAnEmptyFileWithoutProgress) {
  FakeService fake;
  fake.on("GET", "/empty", FakeResponse::bytes(""));
  TempDir dir;
  int calls = 0;
  // The comma expression counts the call and then returns true, so an unwanted call would show in
  // the count without stopping the download.
  auto r = http::download(fake.url() + "/empty", dir.path() / "e", [&](auto, auto) { return ++calls, true; },
                          quick());
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(calls, 0);
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "e"));
  EXPECT_EQ(std::filesystem::file_size(dir.path() / "e"), 0u);
}

TEST(HttpDownload, AbortFromProgressLeavesNoFileAndKeepsTheOldOne) {
  FakeService fake;
  fake.on("GET", "/big", FakeResponse::bytes(pattern(5000)));
  TempDir dir;
  const auto kept = dir.write("keep.bin", "old content");
  auto fresh = dir.path() / "fresh.bin";
  for (const auto& target : {kept, fresh}) {
    int calls = 0;
    // The first call lets the transfer go on and the second stops it, at 2048 of 5000 bytes. By
    // then data has been received, so there is something to clean up.
    auto r = http::download(fake.url() + "/big", target, [&](auto, auto) { return ++calls < 2; }, quick(), 1024);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "aborted");
    EXPECT_EQ(calls, 2);
  }
  // An existing target must survive an abort, so it may be replaced only once the new content is
  // complete.
  EXPECT_EQ(lumetra::testing::read_file(kept), "old content");
  EXPECT_THAT(names_in(dir.path()), ElementsAre("keep.bin"));
}

TEST(HttpDownload, AbortOnTheLastPieceStillLeavesNoFile) {
  FakeService fake;
  fake.on("GET", "/small", FakeResponse::bytes(pattern(100)));
  TempDir dir;
  // With so small a body, the refusal can come when nothing is left to fetch. It must still count
  // as an abort and not as a finished download.
  auto r = http::download(fake.url() + "/small", dir.path() / "s", [](auto, auto) { return false; }, quick());
  EXPECT_EQ(r.error, "aborted");
  EXPECT_TRUE(names_in(dir.path()).empty());
}

TEST(HttpDownload, FailuresLeaveNoPartialFile) {
  FakeService fake;
  FakeResponse cut = FakeResponse::bytes(pattern(4000));
  cut.drop_after = 1500;
  fake.on("GET", "/cut", cut);
  // The copy keeps the drop after 1500 bytes but sends chunks, so the client has no stated length
  // to compare with and must notice that the closing chunk is missing.
  FakeResponse cut_chunked = cut;
  cut_chunked.chunked = true;
  cut_chunked.piece = 500;
  fake.on("GET", "/cut-chunked", cut_chunked);
  FakeResponse stall = FakeResponse::bytes(pattern(4000));
  // The first piece is larger than the 512-byte chunk used below, so data is already on its way to
  // the file when the stall begins.
  stall.piece = 1000;
  stall.pause = 5s;
  fake.on("GET", "/stall", stall);
  fake.on("GET", "/gone", FakeResponse::text("gone", 410));

  struct Case {
    std::string path;
    std::string error;  // empty: any transport text
  };
  const std::vector<Case> cases = {
      {"/cut", ""},
      {"/cut-chunked", ""},
      {"/stall", "timed out"},
      {"/gone", "HTTP Error 410: Gone"},
      {"/missing", "HTTP Error 404: Not Found"},
  };
  for (const auto& c : cases) {
    // A new folder for each case keeps a leftover from one from being blamed on another.
    TempDir dir;
    // The empty callback means that no progress is wanted; the download must work without one.
    auto r = http::download(fake.url() + c.path, dir.path() / "f.bin", {}, quick(0.3), 512);
    EXPECT_FALSE(r.ok) << c.path;
    if (c.error.empty()) {
      EXPECT_NE(r.error, "") << c.path;
      EXPECT_NE(r.error, "timed out") << c.path;
    } else {
      EXPECT_EQ(r.error, c.error) << c.path;
    }
    EXPECT_TRUE(names_in(dir.path()).empty()) << c.path;
  }
}

TEST(HttpDownload, UnwritableTargetIsAnError) {
  FakeService fake;
  fake.on("GET", "/f", FakeResponse::bytes("data"));
  TempDir dir;
  // A plain file stands where the target's folder would be, so the folder can't be created.
  dir.write("blocker", "a file where a folder should be");
  auto r = http::download(fake.url() + "/f", dir.path() / "blocker" / "f", {}, quick());
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.error, "");
  // The target is prepared before anything is sent, so a bad path costs no request.
  EXPECT_TRUE(fake.requests().empty());
}

// Percent-encoding

TEST(Quote, MatchesUrllibQuote) {
  struct Case {
    std::string text, keep, expected;
  };
  // Encoding works on bytes, not characters: the accented letter in the eighth case is two bytes
  // in UTF-8 and becomes two escapes. The second field lists characters to leave alone, so "/"
  // survives in one case and turns into %2F in another.
  const std::vector<Case> cases = {
      {"abcXYZ019_.-~", "/", "abcXYZ019_.-~"},
      {"a b", "/", "a%20b"},
      {"dir/file name.png", "/", "dir/file%20name.png"},
      {"dir/file", "", "dir%2Ffile"},
      {"Super Mario Bros. 3 (USA)", "/", "Super%20Mario%20Bros.%203%20%28USA%29"},
      {"&=?#%+:@!*'\",;", "/", "%26%3D%3F%23%25%2B%3A%40%21%2A%27%22%2C%3B"},
      {"Pok\xC3\xA9mon", "/", "Pok%C3%A9mon"},
      {"\xF0\x9F\x98\x80", "/", "%F0%9F%98%80"},
      {std::string("a\0b", 3), "/", "a%00b"},
      {"a:b@c", ":@", "a:b@c"},
      {"", "/", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(http::quote(c.text, c.keep), c.expected) << c.text;
  EXPECT_EQ(http::quote("x y/z"), "x%20y/z");  // "/" kept by default
}

TEST(Quote, PlusAndFormEncoding) {
  // A space becomes "+", so a real plus sign has to be escaped as %2B to stay distinct. Unlike
  // plain quoting, this form also escapes "/" unless told to keep it.
  EXPECT_EQ(http::quote_plus("a b/c+d"), "a+b%2Fc%2Bd");
  EXPECT_EQ(http::quote_plus("a b/c", "/"), "a+b/c");
  // Pairs keep their given order, and "&" and "=" inside a value are escaped so that they can't be
  // taken for separators.
  EXPECT_EQ(http::form_encode({{"u", "Some User"}, {"g", "12"}, {"y", "k&y=1/2"}}),
            "u=Some+User&g=12&y=k%26y%3D1%2F2");
  EXPECT_EQ(http::form_encode({}), "");
}
