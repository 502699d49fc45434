// What the operator publishes (client version, BIOS manifest, Dolphin build) and how the HTTP
// side behaves with browsers and hostile clients: CORS for loopback pages only, limits on
// heads and bodies, slow clients.
#include <gmock/gmock.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <thread>

#include "master_fixture.hpp"
#include "util/http_client.hpp"
#include "util/json_access.hpp"

namespace lumetra::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Talks to a running master server over HTTP and, where a request must be malformed or left
// unfinished, over raw socket text. The Published tests place files in the server's data folder
// between requests and expect the next reply to reflect them, so published content is looked up
// while the server runs and needs no restart. The Http tests lower the head timeout and the JSON
// body limit through tune(), then check which status each kind of refused request gets and that
// other clients are still served.
class Published : public MasterFixture {};

// Creates missing parent folders first, since opening a stream does not. The temporary stream
// closes at the end of its statement, so the content is flushed before the test sends its next
// request; an existing file is replaced.
void write(const std::filesystem::path& path, const std::string& content) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

TEST_F(Published, ClientVersionFromTheDataFolder) {
  EXPECT_EQ(get("/api/client_version").status, 404);
  write(data_dir() / "client_version.json",
        R"({"version": "1.3.4", "url": "https://example.org/Lumetra-1.3.4.zip"})");
  const auto reply = get("/api/client_version");
  ASSERT_EQ(reply.status, 200);
  EXPECT_EQ(json_of(reply)["version"], "1.3.4");
  EXPECT_EQ(json_of(reply)["url"], "https://example.org/Lumetra-1.3.4.zip");
  // Valid JSON of the wrong shape: parsing succeeds, yet an array counts as nothing published and
  // the answer returns to 404.
  write(data_dir() / "client_version.json", "[\"not an object\"]");
  EXPECT_EQ(get("/api/client_version").status, 404);
}

TEST_F(Published, BiosManifestListsFilesWithAbsoluteAddresses) {
  EXPECT_EQ(json_of(get("/api/bios/flycast"))["files"], Json::array());
  write(data_dir() / "bios" / "flycast" / "dc_boot.bin", std::string(2048, '\x42'));
  write(data_dir() / "bios" / "flycast" / "dc flash.bin", "flash");
  write(data_dir() / "bios" / "flycast" / ".hidden", "no");
  const Json files = json_of(get("/api/bios/flycast"))["files"];
  ASSERT_EQ(files.size(), 2u);
  // Sorted by name, not by the order written: a space (0x20) comes before an underscore (0x5F).
  // The dot file is left out, hence two entries.
  EXPECT_EQ(files[0]["name"], "dc flash.bin");
  EXPECT_EQ(files[1]["name"], "dc_boot.bin");
  for (const auto& f : files) {
    const std::string url = f["url"];
    // The local url hides the fixture's url(), so the call needs this->.
    EXPECT_THAT(url, StartsWith(this->url() + "/download/bios/flycast/"));
    const auto got = util::http::get(url);  // with or without a token
    EXPECT_TRUE(got.ok) << url << " " << got.error;
  }
  EXPECT_EQ(util::http::get(files[1]["url"].get<std::string>()).body, std::string(2048, '\x42'));
  // %2F decodes to a slash, so the first path would climb from bios/flycast to the data folder
  // itself.
  for (const char* bad : {"/download/bios/flycast/..%2F..%2Fmaster.db", "/download/bios/flycast/.hidden",
                          "/download/..%2Fmaster.db", "/download/bios/flycast/missing.bin"})
    EXPECT_EQ(get(bad).status, 404) << bad;
}

TEST_F(Published, DolphinBuildDownloadsInPieces) {
  EXPECT_EQ(get("/download/LumetraDolphin.zip").status, 404);
  // 787432 bytes: three full pieces of 262144 and a rest of 1000, which is why at least four
  // progress calls are expected below.
  std::string build(3 * 262144 + 1000, '\0');
  for (std::size_t i = 0; i < build.size(); ++i) build[i] = static_cast<char>(i * 7);
  write(data_dir() / "download" / "LumetraDolphin.zip", build);
  const auto target = temp_path() / "got.zip";
  std::vector<std::uint64_t> pieces;
  const auto result = util::http::download(
      url() + "/download/LumetraDolphin.zip", target,
      [&](std::uint64_t done, std::uint64_t total) {
        pieces.push_back(done);
        EXPECT_EQ(total, build.size());
        return true;
      },
      {}, 262144);
  ASSERT_TRUE(result.ok) << result.error;
  EXPECT_EQ(read_file(target), build);
  EXPECT_GE(pieces.size(), 4u);
}

class Http : public MasterFixture {
 protected:
  void tune(master::Options& o) override {
    // One second keeps the slow client test short. The 1024 byte limit lies between the 1000 and
    // 2000 byte bodies posted below.
    o.limits.http_head_s = 1;
    o.limits.max_json_bytes = 1024;
  }
};

TEST_F(Http, CorsOnlyForLoopbackPages) {
  for (const char* origin : {"http://127.0.0.1:8777", "http://localhost:8777", "http://localhost"}) {
    const auto reply = client().get("/api/health", {{"Origin", origin}});
    EXPECT_EQ(reply.header("Access-Control-Allow-Origin"), origin);
    const auto pre = client().send("OPTIONS", "/api/account/signin", "",
                                   {{"Origin", origin}, {"Access-Control-Request-Method", "POST"},
                                    {"Access-Control-Request-Headers", "content-type"}});
    EXPECT_EQ(pre.status, 204) << origin;
    EXPECT_THAT(pre.header("Access-Control-Allow-Headers"), HasSubstr("Authorization"));
    EXPECT_THAT(pre.header("Access-Control-Allow-Methods"), HasSubstr("POST"));
  }
  // Near misses that a prefix comparison would let through, such as a loopback address continued
  // by another domain, plus a wrong scheme, a malformed port and another loopback address.
  for (const char* origin : {"http://evil.example", "http://127.0.0.1.evil.example",
                             "https://127.0.0.1:8777", "http://localhost:8777.evil", "null",
                             "http://127.0.0.2:8777", "http://localhost:99999x"}) {
    // A plain GET merely lacks the header, which makes the browser withhold the reply from the
    // page; the preflight is refused outright.
    EXPECT_FALSE(client().get("/api/health", {{"Origin", origin}}).has_header("Access-Control-Allow-Origin"))
        << origin;
    EXPECT_EQ(client().send("OPTIONS", "/api/account/signin", "", {{"Origin", origin}}).status, 403)
        << origin;
  }
}

TEST_F(Http, HostileRequestsGetClearErrors) {
  const auto c = client();
  EXPECT_THAT(c.raw("GARBAGE\r\n\r\n"), StartsWith("HTTP/1.1 400"));
  EXPECT_THAT(c.raw("GET /api/health HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(20000, 'a') +
                    "\r\n\r\n"),
              StartsWith("HTTP/1.1 431"));
  EXPECT_THAT(c.raw("POST /api/account/signin HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n"
                    "Connection: close\r\n\r\n5\r\nhello\r\n0\r\n\r\n"),
              StartsWith("HTTP/1.1 411"));
  // Only the head is sent, so the 413 has to come from the announced length; waiting for the body
  // would stall.
  EXPECT_THAT(c.raw("POST /api/account/signin HTTP/1.1\r\nHost: x\r\nContent-Length: 99999999\r\n"
                    "Connection: close\r\n\r\n"),
              StartsWith("HTTP/1.1 413"));
  EXPECT_THAT(c.raw("POST /api/account/signin HTTP/1.1\r\nHost: x\r\nContent-Length: -1\r\n\r\n"),
              StartsWith("HTTP/1.1 400"));
  // 2000 bytes exceed the limit and give 413 whatever they contain; 1000 bytes fit, reach the JSON
  // parser and fail there with 400.
  EXPECT_EQ(post("/api/account/signin", std::string(2000, '{')).status, 413);
  EXPECT_EQ(post("/api/account/signup", std::string(1000, '[')).status, 400);
  EXPECT_EQ(client().send("DELETE", "/api/account/me").status, 404);
}

TEST_F(Http, ASlowClientTimesOutWithoutBlockingOthers) {
  std::string error;
  const auto slow = platform::tcp_connect("127.0.0.1", port(), std::chrono::milliseconds(2000), error);
  ASSERT_NE(slow, platform::kNoSocket);
  send_text(slow, "GET /api/health HTTP/1.1\r\nHost: x\r\n");  // never ends its head
  EXPECT_EQ(get("/api/health").status, 200);                   // others are served meanwhile
  // Started after the other client was served. The read may wait 5 s, so a server that closes late
  // fails the 3 s check instead of hanging the test.
  const auto started = std::chrono::steady_clock::now();
  EXPECT_THAT(read_until_closed(slow, 5000), StartsWith("HTTP/1.1 408"));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
  platform::close_socket(slow);
}

TEST_F(Http, KeepAliveServesSeveralRequestsOnOneConnection) {
  // Both requests go out in one write. The first leaves the connection open by HTTP/1.1 default,
  // and the second asks for it to be closed, which marks the end of the answers.
  const std::string two =
      "GET /api/health HTTP/1.1\r\nHost: x\r\n\r\nGET /api/nothing HTTP/1.1\r\nHost: x\r\n"
      "Connection: close\r\n\r\n";
  const std::string answer = client().raw(two);
  EXPECT_THAT(answer, StartsWith("HTTP/1.1 200"));
  EXPECT_THAT(answer, HasSubstr("HTTP/1.1 404"));
}

}  // namespace
}  // namespace lumetra::testing
