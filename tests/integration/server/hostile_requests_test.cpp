// What a hostile or careless local client can send, and what the server does with it, over
// real loopback sockets: nesting, header floods, slow heads, loose framing, pipelining,
// control characters in paths, and the connection limits that load needs.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <nlohmann/json.hpp>
#include <thread>

#include "lumetra/server/http_core.hpp"
#include "support/server_fixture.hpp"
#include "util/json_text.hpp"

namespace lumetra::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using server::Request;

// A connection of the test's own, for requests the HTTP client would never send.
class Socket {
 public:
  // Connects at once and blocks until that succeeds or fails. The outcome is kept for connected(),
  // so a test can assert on it.
  explicit Socket(int port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~Socket() { ::close(fd_); }
  bool connected() const { return connected_; }

  // Loops because the kernel may take just part of the text. MSG_NOSIGNAL turns a write to a
  // closed connection into a false return; without it SIGPIPE would end the whole test process.
  bool send(const std::string& text) {
    for (std::size_t sent = 0; sent < text.size();) {
      const ssize_t n = ::send(fd_, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent += static_cast<std::size_t>(n);
    }
    return true;
  }

  // One answer with a Content-Length body; status 0 when none came within the wait.
  HttpReply read_answer(std::chrono::milliseconds wait = 10s) {
    HttpReply reply;
    // One deadline covers the head and the body together, so an answer that trickles in cannot
    // stretch the wait.
    const auto deadline = std::chrono::steady_clock::now() + wait;
    std::size_t head_end;
    // An earlier read may have brought in this answer already, so pending_ is searched before the
    // socket is read.
    while ((head_end = pending_.find("\r\n\r\n")) == std::string::npos)
      if (!receive(deadline)) return reply;
    const std::string head = pending_.substr(0, head_end);
    std::size_t length = 0;
    // "at" stands on the line break before a header, so the header's text starts two characters
    // later. The first break ends the status line, which is thereby skipped. The last header has
    // no break after it, because head stops before the blank line, and so it takes the rest.
    for (std::size_t at = head.find("\r\n"); at != std::string::npos;) {
      const std::size_t next = head.find("\r\n", at + 2);
      const std::string line = head.substr(at + 2, next == std::string::npos ? next : next - at - 2);
      const auto colon = line.find(':');
      if (colon != std::string::npos) {
        std::string value = line.substr(colon + 1);
        // If the value is nothing but spaces, the search returns npos and erase removes
        // everything, leaving an empty value.
        value.erase(0, value.find_first_not_of(' '));
        reply.headers.emplace_back(line.substr(0, colon), value);
      }
      at = next;
    }
    if (!reply.header("Content-Length").empty()) length = std::stoul(reply.header("Content-Length"));
    // The 4 is the blank line's "\r\n\r\n" between head and body. Without a Content-Length the
    // body counts as empty and this loop does not wait.
    while (pending_.size() < head_end + 4 + length)
      if (!receive(deadline)) return reply;
    // "HTTP/1.1 " takes nine characters, so the three digits start at index 9. The status is set
    // after the body is complete, which keeps a cut-off answer from looking like a good one.
    reply.status = std::stoi(head.substr(9, 3));
    reply.body = pending_.substr(head_end + 4, length);
    // Removes this answer alone. Bytes of a following answer stay for the next call.
    pending_.erase(0, head_end + 4 + length);
    return reply;
  }

  // True when the server closed the connection (within the wait) with nothing more to read.
  bool closed_by_server(std::chrono::milliseconds wait = 5s) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    // Bytes that are already waiting, or that arrive now, make the result false. They stay in
    // pending_, so read_answer can still parse them afterwards.
    while (pending_.empty()) {
      pollfd entry{fd_, POLLIN, 0};
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || ::poll(&entry, 1, static_cast<int>(left.count())) <= 0) return false;
      char buffer[4096];
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      // Zero is an orderly close and a negative value an error such as a reset; both count as
      // closed.
      if (n <= 0) return true;
      pending_.append(buffer, static_cast<std::size_t>(n));
    }
    return false;
  }

 private:
  // Does one read and appends it to pending_. False means the deadline passed, the server closed,
  // or the read failed; callers do not tell these apart.
  bool receive(std::chrono::steady_clock::time_point deadline) {
    pollfd entry{fd_, POLLIN, 0};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // The remaining time is checked before poll, because a negative timeout would make poll wait
    // without limit.
    if (left.count() <= 0 || ::poll(&entry, 1, static_cast<int>(left.count())) <= 0) return false;
    char buffer[65536];
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n <= 0) return false;
    pending_.append(buffer, static_cast<std::size_t>(n));
    return true;
  }

  int fd_;
  bool connected_ = false;
  // Bytes received but not yet consumed; they carry over from one call to the next.
  std::string pending_;
};

// The search resumes one character after each hit, so overlapping matches count too: "aa" is found
// twice in "aaa".
int count_of(const std::string& text, const std::string& part) {
  int n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

std::string nested_arrays(std::size_t depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

// Adds two routes that give back what they were sent, so a test can tell which request an answer
// belongs to and whether the body arrived whole. The query value returns as a JSON string: n=7
// gives "7" with its quotes.
class HostileRequests : public ServerFixture {
 protected:
  void add_routes(server::Routes& routes) override {
    routes.post("/test/echo", [](const Request& request) { return server::json_response(request.body); });
    routes.get("/test/query", [](const Request& request) {
      return server::json_response(request.query_or("n"));
    });
  }

  // The port is part of the line because the server refuses a Host without it, and such a refusal
  // would hide the result a raw request is after.
  std::string host() const { return "Host: 127.0.0.1:" + std::to_string(port()) + "\r\n"; }

  // Twelve characters are the nine of "HTTP/1.1 " plus three digits. Anything shorter or different
  // gives 0, so a dropped connection fails the comparison and does not make stoi throw.
  int status_of(const std::string& raw_answer) const {
    return raw_answer.size() >= 12 && raw_answer.starts_with("HTTP/1.1 ")
               ? std::stoi(raw_answer.substr(9, 3))
               : 0;
  }

  // Reads the file itself, not the server's view of it, to show whether a refused request wrote
  // anything.
  std::string config_text() const { return read_file(data_dir() / "config.json"); }
};

TEST_F(HostileRequests, DeeplyNestedJsonBodiesAreRefusedEverywhere) {
  // Saves a configuration first, so there is a file to compare with after the refusals.
  ASSERT_EQ(client().post("/api/config", R"({"sound": false})").status, 200);
  const std::string before = config_text();
  const std::string deep_objects = [] {
    std::string text;
    for (int i = 0; i < 100000; ++i) text += "{\"a\":";
    return text + "1" + std::string(100000, '}');
  }();
  // The object around the arrays is a level of its own. With kMaxJsonDepth arrays inside, the
  // total is one too many; with one array fewer, as in the echo at the end, it is exactly the
  // limit.
  const std::string bodies[] = {
      nested_arrays(100000),
      deep_objects,
      "{\"theme\": " + nested_arrays(20000) + "}",       // the 800 MB configuration file
      "{\"x\": " + nested_arrays(util::kMaxJsonDepth) + "}",  // one level past the limit
  };
  for (const char* route : {"/api/config", "/api/launch", "/api/add_exe", "/api/remove_exe",
                            "/api/shortcut", "/api/scan", "/api/set_ingame", "/test/echo"}) {
    // These bodies lack the fields the routes ask for, yet the nesting message must come back, so
    // the depth check has to run before a route looks at its fields.
    for (const auto& body : bodies) {
      const HttpReply reply = client().post(route, body);
      EXPECT_EQ(reply.status, 400) << route << " " << body.size();
      EXPECT_EQ(reply.body, R"({"ok": false, "error": "JSON body nested too deeply"})");
    }
  }
  EXPECT_EQ(client().get("/api/health").status, 200);
  EXPECT_EQ(config_text(), before);
  // as deep as allowed: accepted and answered whole
  const std::string deepest = "{\"x\": " + nested_arrays(util::kMaxJsonDepth - 1) + "}";
  const HttpReply echo = client().post("/test/echo", deepest);
  EXPECT_EQ(echo.status, 200);
  EXPECT_EQ(echo.body, deepest);
}

TEST_F(HostileRequests, ConnectionsServeManyRequestsAndPipelinedOnesInOrder) {
  // a browser keeps its few connections for many requests
  Socket socket(port());
  ASSERT_TRUE(socket.connected());
  for (int i = 0; i < 50; ++i) {
    // The counter travels in the query and must come back in the body, so an answer left over from
    // an earlier request is noticed.
    ASSERT_TRUE(socket.send("GET /test/query?n=" + std::to_string(i) + " HTTP/1.1\r\n" + host() + "\r\n"));
    const HttpReply reply = socket.read_answer();
    ASSERT_EQ(reply.status, 200) << "request " << i;
    EXPECT_EQ(reply.body, "\"" + std::to_string(i) + "\"");
    // HTTP/1.1 keeps a connection open unless told otherwise, so no header is expected while it
    // stays in use.
    EXPECT_EQ(reply.header("Connection"), "") << "request " << i;
  }
  // three requests in one write are answered in order, then the connection closes
  const std::string answer = client().raw(
      "GET /test/query?n=a HTTP/1.1\r\n" + host() + "\r\n" +
      "POST /test/echo HTTP/1.1\r\n" + host() +
      "Content-Type: application/json\r\nContent-Length: 10\r\n\r\n{\"n\": \"b\"}" +
      "GET /test/query?n=c HTTP/1.1\r\n" + host() + "Connection: close\r\n\r\n");
  // The POST body is exactly the 10 bytes announced, and the third request starts right behind it.
  // Reading one byte too many or too few would spoil the third answer.
  EXPECT_EQ(count_of(answer, "HTTP/1.1 200 OK\r\n"), 3) << answer;
  const auto a = answer.find("\"a\""), b = answer.find("{\"n\": \"b\"}"), c = answer.find("\"c\"");
  // Checking c alone is enough. A missing a or b would be npos, the largest value, and would fail
  // one of the two comparisons below.
  ASSERT_NE(c, std::string::npos) << answer;
  EXPECT_LT(a, b);
  EXPECT_LT(b, c);
}

TEST_F(HostileRequests, ContentLengthMustBeOneNumber) {
  struct Case {
    const char* headers;
    int status;
  };
  // The body sent is always "{}", two bytes. Signs, hex, lists, differing repeats and a second
  // framing header are refused with 400. A number too large to hold is still a number, so it gives
  // 413. Equal repeats and leading zeros mean 2 and pass.
  const Case cases[] = {
      {"Content-Length: -1\r\n", 400},
      {"Content-Length: abc\r\n", 400},
      {"Content-Length: \r\n", 400},
      {"Content-Length: +2\r\n", 400},
      {"Content-Length: 0x2\r\n", 400},
      {"Content-Length: 2\r\nContent-Length: 3\r\n", 400},
      {"Content-Length: 2, 3\r\n", 400},
      {"Content-Length: 2\r\nTransfer-Encoding: chunked\r\n", 400},
      {"Content-Length: 99999999999999999999999\r\n", 413},
      {"Content-Length: 2\r\n", 200},
      {"Content-Length: 2\r\nContent-Length: 2\r\n", 200},
      {"Content-Length: 002\r\n", 200},
  };
  for (const auto& c : cases) {
    const std::string answer = client().raw("POST /test/echo HTTP/1.1\r\n" + host() +
                                            "Content-Type: application/json\r\n" + c.headers +
                                            "Connection: close\r\n\r\n{}");
    EXPECT_EQ(status_of(answer), c.status) << c.headers << answer;
  }
  EXPECT_EQ(client().get("/api/health").status, 200);
}

TEST_F(HostileRequests, HeadersAreCappedInCountAndSize) {
  std::string many;
  // Many tiny headers: at most 17 bytes each, under 9 KB together, so their number is what stands
  // out. The next request turns this round, with 40 headers carrying 160,000 bytes of values.
  for (int i = 0; i < 500; ++i) many += "X-Filler-" + std::to_string(i) + ": 1\r\n";
  EXPECT_EQ(status_of(client().raw("GET /api/health HTTP/1.1\r\n" + host() + many +
                                   "Connection: close\r\n\r\n")),
            431);
  std::string large;
  for (int i = 0; i < 40; ++i) large += "X-Large-" + std::to_string(i) + ": " + std::string(4000, 'a') + "\r\n";
  EXPECT_EQ(status_of(client().raw("GET /api/health HTTP/1.1\r\n" + host() + large +
                                   "Connection: close\r\n\r\n")),
            431);
  // a head that never ends is cut off too: 10 MB of header bytes with no blank line
  Socket flood(port());
  std::string chunk;
  // A line is 9 + 90 + 2 = 101 bytes, so a chunk is 101,000 bytes and a hundred of them make about
  // 10 MB.
  for (int i = 0; i < 1000; ++i) chunk += "X-Flood: " + std::string(90, 'f') + "\r\n";
  flood.send("GET /api/health HTTP/1.1\r\n" + host());
  // A failed send ends the loop without failing the test, since the server is expected to hang up
  // partway.
  for (int i = 0; i < 100 && flood.send(chunk); ++i) {
  }
  EXPECT_EQ(flood.read_answer().status, 431);
  EXPECT_EQ(client().get("/api/health").status, 200);
}

TEST_F(HostileRequests, JsonRoutesTakeSmallBodiesAndTheConfigurationLargeOnes) {
  // The wrapper {"x": ""} adds 9 bytes, so this body is 9 over the limit. The one that fits has
  // 100 letters fewer and ends 91 bytes under it.
  const std::string big = "{\"x\": \"" + std::string(server::kMaxJsonBody, 'a') + "\"}";
  for (const char* route : {"/api/add_exe", "/api/shortcut", "/api/scan", "/test/echo"})
    EXPECT_EQ(client().post(route, big).status, 413) << route;
  const std::string fits = "{\"x\": \"" + std::string(server::kMaxJsonBody - 100, 'a') + "\"}";
  EXPECT_EQ(client().post("/test/echo", fits).body, fits);
  // Eight megabytes of text in a setting: the configuration route has to take bodies far above
  // what the other routes accept.
  const std::string image = "{\"home_music\": \"" + std::string(8 << 20, 'a') + "\"}";
  EXPECT_EQ(client().post("/api/config", image).status, 200);
}

TEST_F(HostileRequests, ControlCharactersInPathsAreRefusedAndChangeNothing) {
  const fs::path program = write_data("programs/game.exe", "MZ");
  ASSERT_EQ(client().post("/api/config", R"({"rom_folders": ["/roms"]})").status, 200);
  const std::string before = config_text();
  const std::string program_text = util::dumps_api(Json(program.string()));
  // The first row drops the closing quote of the valid path and appends a NUL and ".txt", so the
  // part before the NUL names a file that exists. In the raw strings the escapes stay as typed,
  // and the JSON parser turns them into control characters. The rows place them in a single path,
  // in a list, in a nested map and, with 7f, at the upper end of ASCII.
  const std::string bodies[][2] = {
      {"/api/add_exe", "{\"path\": " + program_text.substr(0, program_text.size() - 1) + "\\u0000.txt\"}"},
      {"/api/add_exe", R"({"path": "/programs/ga\nme.exe"})"},
      {"/api/scan", R"({"folders": ["/roms", "/ro\u0000ms"]})"},
      {"/api/config", R"({"rom_folders": ["/ro\u0001ms"]})"},
      {"/api/config", R"({"emulator_paths": {"retroarch": "/usr/bin/retroarch\u0000x"}})"},
      {"/api/config", R"({"core_dir": "/cores\u007f"})"},
  };
  for (const auto& [route, body] : bodies) {
    const HttpReply reply = client().post(route, body);
    EXPECT_EQ(reply.status, 400) << route << " " << body;
    EXPECT_EQ(reply.body, R"({"ok": false, "error": "control character in path"})") << route;
  }
  EXPECT_EQ(config_text(), before);
  // the same program without the control character is taken
  EXPECT_EQ(client().post("/api/add_exe", "{\"path\": " + program_text + "}").status, 200);
}

TEST_F(HostileRequests, AnswersAreNotCompressed) {
  // A long run of one letter shrinks well, so a server that compressed at all would have good
  // reason to do it here.
  write_web("app.js", std::string(20000, 'x'));
  const HeaderList browser = {{"Accept-Encoding", "gzip, deflate, br"}};
  for (const char* target : {"/api/state", "/api/health", "/app.js"}) {
    const HttpReply reply = client().get(target, browser);
    EXPECT_EQ(reply.status, 200) << target;
    EXPECT_EQ(reply.header("Content-Encoding"), "") << target;
    EXPECT_EQ(reply.header("Content-Length"), std::to_string(reply.body.size())) << target;
  }
}

TEST_F(HostileRequests, StateFollowsItsSourcesAndIsSharedUnderConcurrency) {
  // Fetches and parses the state anew on each call, so every check below sees a new answer.
  const auto state = [&] { return *util::parse(client().get("/api/state").body); };
  EXPECT_EQ(state()["games"], Json::array());
  // The library is changed on disk behind the server's back, and the very next answer must show
  // it.
  write_data("library.json", R"({"systems": [], "games": [{"id": "snes-1", "title": "One"}]})");
  EXPECT_EQ(state()["games"][0]["title"], "One");
  ASSERT_EQ(client().post("/api/config", R"({"game_custom": {"snes-1": {"name": "Renamed"}}})").status, 200);
  EXPECT_EQ(state()["games"][0]["title"], "Renamed");
  EXPECT_EQ(state()["config"]["game_custom"]["snes-1"]["name"], "Renamed");
  write_data("library.json", R"({"systems": [], "games": [{"id": "snes-2", "title": "Second"}]})");
  EXPECT_EQ(state()["games"][0]["id"], "snes-2");
  // a custom cover appearing changes the answer (custom framing is shown only with a cover)
  ASSERT_EQ(client().post("/api/config", R"({"game_custom": {"snes-2": {"art": {"x": 10}}}})").status, 200);
  EXPECT_FALSE(state()["games"][0].contains("custom_art"));
  write_data("cache/custom/snes-2.png", "png");
  EXPECT_EQ(state()["games"][0]["custom_art"]["x"], 10);

  // Taken after the last change, so from here on the answer has to stay the same byte for byte.
  const std::string expected = client().get("/api/state").body;
  std::atomic<int> same{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 16; ++i)
    readers.emplace_back([&] {
      for (int k = 0; k < 5; ++k)
        if (client().get("/api/state").body == expected) ++same;
    });
  for (auto& reader : readers) reader.join();
  // 16 threads times 5 requests; one differing or failed answer makes the sum smaller.
  EXPECT_EQ(same, 80);
}

// Far more than the socket buffers of both ends hold.
std::shared_ptr<const std::string> big_answer() {
  // 48 << 20 is 50,331,648 bytes. The static builds the text once, and the server and the tests
  // share it.
  static const auto text = std::make_shared<const std::string>(48 << 20, 'x');
  return text;
}

// A server of the test's own with tighter limits, so a slow client is cut off soon.
class LimitedServer {
 public:
  // Binds before the thread starts, so port() is valid once the constructor returns, and early
  // connections wait in the kernel's queue until listen() runs. Port 0 lets the system choose a
  // free one.
  explicit LimitedServer(server::ServerLimits limits) : core_(routes(), false, limits) {
    std::string error;
    EXPECT_TRUE(core_.bind("127.0.0.1", 0, error)) << error;
    thread_ = std::thread([this] { core_.listen(); });
  }
  ~LimitedServer() {
    // The order matters: stop() makes listen() return, and until it does join() would wait. The
    // thread must be finished before core_ is destroyed, because it uses it.
    core_.stop();
    thread_.join();
  }
  int port() const { return core_.port(); }

 private:
  static server::Routes routes() {
    server::Routes routes;
    routes.get("/ok", [](const Request&) { return server::json_response(true); });
    routes.post("/ok", [](const Request&) { return server::json_response(true); });
    routes.get("/big", [](const Request&) {
      server::Response answer;
      answer.content_type = "application/octet-stream";
      answer.shared_body = big_answer();
      return answer;
    });
    return routes;
  }
  server::HttpCore core_;
  std::thread thread_;
};

TEST(SlowClients, AReaderThatStopsDoesNotHoldUpLargeAnswers) {
  server::ServerLimits limits;
  // With a single sender, a write that blocked on the stalled client would leave nobody to serve
  // the second one.
  limits.senders = 1;
  limits.io_timeout = 2s;  // the stalled reader is dropped then; a slow build still reads in time
  LimitedServer server(limits);
  const std::string request =
      "GET /big HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port()) + "\r\n\r\n";

  // asks, then never reads: its answer stalls once the buffers are full
  Socket stalled(server.port());
  ASSERT_TRUE(stalled.send(request));
  // Gives the first answer time to fill the buffers and stall before the second client asks.
  std::this_thread::sleep_for(300ms);

  const auto started = std::chrono::steady_clock::now();
  Socket reader(server.port());
  ASSERT_TRUE(reader.send(request));
  // The wait is longer than the 10 seconds allowed below, so a late answer can be told from one
  // that did not come at all.
  const HttpReply answer = reader.read_answer(20s);
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body.size(), big_answer()->size());
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
}

TEST(SlowClients, HeadsAndBodiesHaveDeadlines) {
  server::ServerLimits limits;
  limits.head_deadline = 600ms;
  limits.body_deadline = 600ms;
  LimitedServer server(limits);
  const std::string host = "Host: 127.0.0.1:" + std::to_string(server.port()) + "\r\n";

  // one byte at a time, never finishing the head
  Socket slow_head(server.port());
  const auto started = std::chrono::steady_clock::now();
  const std::string head = "GET /ok HTTP/1.1\r\n" + host + "X-Slow: " + std::string(100, 's');
  // The pauses between bytes are about 20 ms, too short to look like silence, so it takes a limit
  // on the whole head to end this. Sending stops after 1200 ms, twice the deadline, although the
  // head would need about 3 seconds.
  for (char c : head) {
    if (!slow_head.send(std::string(1, c))) break;
    std::this_thread::sleep_for(20ms);
    if (std::chrono::steady_clock::now() - started > 1200ms) break;
  }
  const HttpReply refused = slow_head.read_answer(2s);
  EXPECT_EQ(refused.status, 408);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 4s);

  // a body that stops arriving
  Socket slow_body(server.port());
  // Announces 100 bytes, sends one and goes quiet.
  slow_body.send("POST /ok HTTP/1.1\r\n" + host +
                 "Content-Type: application/json\r\nContent-Length: 100\r\n\r\n{");
  // Either a plain close or a 400 is accepted. If bytes arrive during the first check, they are
  // kept and parsed by the second.
  EXPECT_TRUE(slow_body.closed_by_server(3s) || slow_body.read_answer(1s).status == 400);

  // meanwhile, and afterwards, others are served
  Socket other(server.port());
  other.send("GET /ok HTTP/1.1\r\n" + host + "\r\n");
  EXPECT_EQ(other.read_answer().status, 200);
}

TEST(ListenQueue, HoldsBurstsOfConnectionsBeforeTheyAreAccepted) {
  // bound but not yet accepting: every connection waits in the kernel's queue
  server::Routes routes;
  server::HttpCore core(std::move(routes), false);
  std::string error;
  ASSERT_TRUE(core.bind("127.0.0.1", 0, error)) << error;
  std::vector<int> sockets;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(core.port()));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  for (int i = 0; i < 64; ++i) {
    // Non-blocking, so connect returns before its handshake is done and the 64 attempts overlap.
    // Its result is not looked at here; the loop below judges each socket.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    sockets.push_back(fd);
  }
  // a dropped attempt is retried only a second later
  std::this_thread::sleep_for(500ms);
  int established = 0;
  for (int fd : sockets) {
    pollfd entry{fd, POLLOUT, 0};
    int failure = 0;
    socklen_t length = sizeof failure;
    // A socket becomes writable when its handshake is done, but also when it has failed, so
    // SO_ERROR must be zero as well. The zero timeout takes one look without waiting.
    if (::poll(&entry, 1, 0) == 1 &&
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &failure, &length) == 0 && failure == 0)
      ++established;
    ::close(fd);
  }
  // A queue shorter than the burst would leave some handshakes unfinished and lower this count.
  EXPECT_EQ(established, 64);
}

TEST(Stopping, AServerStoppedAsItStartsEnds) {
  // a stop that comes before the serving thread has begun to accept must still end it
  std::promise<void> finished;
  auto done = finished.get_future();
  std::thread([&finished] {
    // Whether stop() lands before, during or after the start of listen() depends on timing, so the
    // pair is raced many times.
    for (int i = 0; i < 300; ++i) {
      server::HttpCore core(server::Routes{}, false);
      std::string error;
      if (!core.bind("127.0.0.1", 0, error)) break;
      std::thread serving([&core] { core.listen(); });
      core.stop();
      serving.join();
    }
    finished.set_value();
  }).detach();
  // The detached thread holds a reference to the promise on this stack, so the test may not simply
  // return while that thread hangs. Ending the process is the way out, and status 1 marks the run
  // as failed.
  if (done.wait_for(120s) != std::future_status::ready) {
    std::fprintf(stderr, "a server stopped as it started went on serving\n");
    std::_Exit(1);  // the hung thread cannot be joined
  }
}

}  // namespace
}  // namespace lumetra::testing
