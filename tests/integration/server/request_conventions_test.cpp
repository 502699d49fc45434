// How requests reach routes and how answers leave them, over real loopback sockets.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <stdexcept>

#include "support/server_fixture.hpp"
#include "util/json_text.hpp"

namespace lumetra::testing {
namespace {

using server::Request;
using server::Response;

// Adds four routes beside the program's own. The echo route returns the body as a route sees it,
// and echo_calls tells whether a request got as far as a route at all.
class RequestConventions : public ServerFixture {
 protected:
  void add_routes(server::Routes& routes) override {
    routes.post(
        "/test/echo",
        [this](const Request& request) {
          // Counted before answering, so a request refused earlier with 400 or 413 leaves the
          // number unchanged.
          ++echo_calls;
          return server::json_response(request.body);
        },
        server::kMaxBody);
    routes.get("/test/query", [](const Request& request) {
      Json seen = Json::object();
      for (const auto& [key, value] : request.query) seen[key] = value;
      return server::json_response(seen);
    });
    // The return type has to be written out: a lambda that only throws would be deduced to return
    // void and would not fit a route.
    routes.get("/test/fault", [](const Request&) -> Response {
      throw std::runtime_error("broken on purpose");
    });
    routes.post("/test/post-only", [](const Request&) { return server::json_response(true); });
  }
  int echo_calls = 0;
};

TEST_F(RequestConventions, HealthAnswersExactBytes) {
  // Written by hand to see the bytes on the wire. "Connection: close" makes the server end the
  // connection, which marks the end of the answer.
  const std::string answer = client().raw(
      "GET /api/health HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port()) +
      "\r\nConnection: close\r\n\r\n");
  ASSERT_TRUE(answer.starts_with("HTTP/1.1 200 OK\r\n")) << answer;
  EXPECT_NE(answer.find("\r\nContent-Type: application/json\r\n"), std::string::npos);
  // The 32 bytes include the three spaces after the colons and the comma; compact JSON would be
  // 29.
  EXPECT_NE(answer.find("\r\nContent-Length: 32\r\n"), std::string::npos);
  EXPECT_TRUE(answer.ends_with("\r\n\r\n{\"ok\": true, \"version\": \"0.1.0\"}")) << answer;
  EXPECT_EQ(answer.find("Cache-Control"), std::string::npos);
}

TEST_F(RequestConventions, HeadAnswersLikeGetWithoutBody) {
  auto reply = client().head("/api/health");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.header("Content-Type"), "application/json");
  // The length is the one GET would send, although no body follows.
  EXPECT_EQ(reply.header("Content-Length"), "32");
  EXPECT_EQ(reply.body, "");
}

TEST_F(RequestConventions, MethodsWithoutRoute) {
  EXPECT_EQ(client().post("/api/health", "{}").status, 405);
  // An unknown path gives 405 for POST but 404 for GET, because only GET falls through to the file
  // route.
  EXPECT_EQ(client().post("/no/such/route", "{}").status, 405);
  EXPECT_EQ(client().send("PUT", "/api/booted", "{}").status, 405);
  EXPECT_EQ(client().send("DELETE", "/api/health").status, 405);
  // a GET of a path with only a POST route falls to the file route
  EXPECT_EQ(client().get("/test/post-only").status, 404);
  EXPECT_EQ(client().get("/api/booted").status, 404);
}

TEST_F(RequestConventions, BodyRules) {
  struct Case {
    const char* body;
    const char* content_type;
    const char* seen;
  };
  // The first rows show that the body is read only under the JSON type, with or without a charset.
  // The next ones show that an empty body and each empty or zero value reach the route as {}. [0]
  // and 7 are neither, so they pass unchanged.
  const Case cases[] = {
      {R"({"a": [1, "x"]})", "application/json", R"({"a": [1, "x"]})"},
      {R"({"a": 1})", "application/json; charset=utf-8", R"({"a": 1})"},
      {R"({"a": 1})", "text/plain", "{}"},
      {R"({"a": 1})", "application/x-www-form-urlencoded", "{}"},
      {"", "application/json", "{}"},
      {"{}", "application/json", "{}"},
      {"null", "application/json", "{}"},
      {"false", "application/json", "{}"},
      {"0", "application/json", "{}"},
      {"0.0", "application/json", "{}"},
      {"\"\"", "application/json", "{}"},
      {"[]", "application/json", "{}"},
      {"[0]", "application/json", "[0]"},
      {"7", "application/json", "7"},
  };
  for (const auto& c : cases) {
    auto reply = client().post("/test/echo", c.body, c.content_type);
    EXPECT_EQ(reply.status, 200) << c.body;
    EXPECT_EQ(reply.body, c.seen) << c.body << " as " << c.content_type;
  }
}

TEST_F(RequestConventions, PostWithoutLengthHasEmptyBody) {
  // no Content-Length and no chunked coding: the request ends with its headers
  const std::string answer = client().raw(
      "POST /test/echo HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port()) +
      "\r\nContent-Type: application/json\r\nConnection: close\r\n\r\n");
  ASSERT_TRUE(answer.starts_with("HTTP/1.1 200 OK\r\n")) << answer;
  // The JSON type is set, so the {} comes from the missing body and not from the content type.
  EXPECT_TRUE(answer.ends_with("\r\n\r\n{}")) << answer;
}

TEST_F(RequestConventions, MalformedJsonRefusedBeforeRoute) {
  // An unquoted key, a trailing comma, an unclosed array and a cut-off literal: each has to be
  // refused by the parser.
  for (const char* body : {"{bad", "{\"a\": 1,}", "[1, 2", "nul"}) {
    auto reply = client().post("/test/echo", body);
    EXPECT_EQ(reply.status, 400) << body;
    // If the answer is not JSON, value_or supplies a null, whose "ok" is not false. The check then
    // fails without throwing.
    EXPECT_EQ(util::parse(reply.body).value_or(Json())["ok"], false);
  }
  EXPECT_EQ(echo_calls, 0);
  // the same text without the JSON type is not read at all
  EXPECT_EQ(client().post("/test/echo", "{bad", "text/plain").body, "{}");
}

TEST_F(RequestConventions, BodiesAboveLimitGet413) {
  // 65 << 20 is 68157440, one MiB over the limit of 67108864. Leading spaces are valid JSON, so
  // nothing but the size can cause the refusal.
  const std::string above = std::string(65 << 20, ' ') + "{}";
  EXPECT_EQ(client().post("/test/echo", above).status, 413);
  // A chunked request does not announce its size, so the limit has to hold for the bytes as they
  // come in.
  EXPECT_EQ(client().post_chunked("/test/echo", above).status, 413);
  EXPECT_EQ(echo_calls, 0);
  // exactly the limit is still read (not as JSON, to keep the test quick)
  const std::string at_limit(67108864, ' ');
  EXPECT_EQ(client().post("/test/echo", at_limit, "text/plain").status, 200);
  // The one call is the request exactly at the limit; the two larger ones never reached the route.
  EXPECT_EQ(echo_calls, 1);
  EXPECT_EQ(client().post_chunked("/test/echo", R"({"chunked": true})").body, R"({"chunked": true})");
}

TEST_F(RequestConventions, QueryDecoding) {
  auto reply = client().get(
      "/test/query?name=a+b%20c&k=1&k=2&k=last&u=%C3%A9%F0%9F%98%80&empty=&bare&pct=100%25&bad=%zz");
  // Both + and %20 become a space, the last k wins, %25 becomes %, and the invalid %zz stays as
  // written. "empty=" and "bare" have no value and are left out. The emoji comes back as a
  // surrogate pair because the JSON is written in ASCII.
  EXPECT_EQ(reply.body,
            R"({"bad": "%zz", "k": "last", "name": "a b c", "pct": "100%", "u": "\u00e9\ud83d\ude00"})");
}

TEST_F(RequestConventions, FaultGives500AndServerGoesOn) {
  ::testing::internal::CaptureStderr();
  auto reply = client().get("/test/fault");
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(reply.status, 500);
  EXPECT_NE(reply.header("Content-Type").find("text/html"), std::string::npos);
  // The exception text belongs in the log only; the client gets a plain error page.
  EXPECT_EQ(reply.body.find("broken on purpose"), std::string::npos);
  EXPECT_NE(log.find("broken on purpose"), std::string::npos);
  // A route that throws must not take the server down with it.
  EXPECT_EQ(client().get("/api/health").status, 200);
}

}  // namespace
}  // namespace lumetra::testing
