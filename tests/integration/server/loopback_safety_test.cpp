// The API answers only to its own address, and refuses posts that a browser marks cross-site.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/server_fixture.hpp"
#include "util/json_text.hpp"

namespace lumetra::testing {
namespace {

// Checks which requests the server accepts, judging by the Host header and by the headers a
// browser adds to posts. The added route counts its calls, so a test can show that a refused post
// did not reach the handler, beyond getting a 403. Accepted addresses are built from the running
// server's port, which own() appends.
class LoopbackSafety : public ServerFixture {
 protected:
  void add_routes(server::Routes& routes) override {
    routes.post("/test/count", [this](const server::Request&) {
      ++calls;
      return server::json_response(Json{{"ok", true}});
    });
  }
  std::string own(const char* name) const { return std::string(name) + ":" + std::to_string(port()); }
  int calls = 0;
};

TEST_F(LoopbackSafety, HostHeader) {
  struct Case {
    std::string host;
    int status;
  };
  // Letter case does not matter, but the whole name must match: the nip.io row merely begins with
  // the right address.
  const Case cases[] = {
      {own("127.0.0.1"), 200},
      {own("localhost"), 200},
      {own("LocalHost"), 200},
      {"127.0.0.1", 403},  // no port: only right on port 80
      {"localhost", 403},
      {"evil.example:" + std::to_string(port()), 403},
      {"127.0.0.1:1", 403},
      {"127.0.0.1.nip.io:" + std::to_string(port()), 403},
  };
  for (const auto& c : cases) {
    auto reply = client().get("/api/health", {{"Host", c.host}});
    EXPECT_EQ(reply.status, c.status) << c.host;
    if (c.status == 403) {
      EXPECT_EQ(reply.header("Content-Type"), "application/json");
      // An unreadable body becomes a null value, which fails the comparison and does not throw.
      EXPECT_EQ(util::parse(reply.body).value_or(Json())["ok"], false) << reply.body;
    }
    EXPECT_EQ(client().post("/test/count", "{}", "application/json", {{"Host", c.host}}).status,
              c.status)
        << c.host;
  }
}

TEST_F(LoopbackSafety, CrossSitePosts) {
  struct Case {
    std::string name, value;
    int status;
  };
  // Scheme and port belong to an origin, so https on the right address is refused, as is the
  // literal text "null".
  const Case cases[] = {
      {"Origin", "http://" + own("127.0.0.1"), 200},
      {"Origin", "http://" + own("localhost"), 200},
      {"Sec-Fetch-Site", "same-origin", 200},
      {"Sec-Fetch-Site", "none", 200},
      {"Origin", "http://evil.example", 403},
      {"Origin", "http://127.0.0.1:1", 403},
      {"Origin", "https://" + own("127.0.0.1"), 403},
      {"Origin", "null", 403},
      {"Sec-Fetch-Site", "cross-site", 403},
  };
  int allowed = 0;
  for (const auto& c : cases) {
    EXPECT_EQ(client().post("/test/count", "{}", "application/json", {{c.name, c.value}}).status,
              c.status)
        << c.name << ": " << c.value;
    if (c.status == 200) ++allowed;
  }
  // Four rows are allowed, so exactly four calls may have been counted.
  EXPECT_EQ(calls, allowed);
  // reading stays possible from anywhere; the browser keeps the answer from a foreign page
  EXPECT_EQ(client().get("/api/health", {{"Origin", "http://evil.example"}}).status, 200);
}

}  // namespace
}  // namespace lumetra::testing
