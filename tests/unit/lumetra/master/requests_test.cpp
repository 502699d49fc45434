// The master client's requests: the header sets of lobby and cloud calls, reply parsing, the
// failure texts, and the netplay log.
#include <gmock/gmock.h>

#include <nlohmann/json.hpp>

#include "lumetra/config/config.hpp"
#include "lumetra/master/master.hpp"
#include "support/data_dir.hpp"
#include "support/fake_service.hpp"
#include "support/temp_dir.hpp"

namespace lumetra::master {
namespace {

using ::testing::MatchesRegex;
using util::http::Headers;

// Gives each test its own settings folder and a local HTTP service that stands for the master, so
// requests can be both answered and inspected.
class Requests : public ::testing::Test {
 protected:
  testing::TempDataDir data;
  testing::FakeService fake;
  // Must stay below fake: members are initialised in order of declaration, and this one needs the
  // service's URL. Destruction runs the other way, so the variable is released before the service
  // goes.
  testing::ScopedEnv master_env{"LUMETRA_MASTER_URL", fake.url()};
  void sign_in(const std::string& token) {
    Json config = config::load();
    config["account"] = {{"token", token}};
    config::save(config);
  }
};

TEST_F(Requests, HeaderSetsCarryTheTokenEvenWhenEmpty) {
  // Nobody is signed in yet. The Authorization header is still sent, with nothing after "Bearer ".
  EXPECT_EQ(lobby_headers(), (Headers{{"Content-Type", "application/json"}, {"Authorization", "Bearer "}}));
  EXPECT_EQ(cloud_headers(false), (Headers{{"User-Agent", "Lumetra/0.1"}, {"Authorization", "Bearer "}}));
  sign_in("t0k");
  // The argument adds the JSON content type. Order counts in this comparison if Headers is a
  // sequence, so keep the list as written.
  EXPECT_EQ(cloud_headers(true), (Headers{{"User-Agent", "Lumetra/0.1"},
                                          {"Authorization", "Bearer t0k"},
                                          {"Content-Type", "application/json"}}));
  const auto get = _req("/api/cloudsave/k/info");
  EXPECT_EQ(get.method, "GET");
  EXPECT_EQ(get.url, fake.url() + "/api/cloudsave/k/info");
  // A GET made without a body has none at all, which differs from an empty string.
  EXPECT_FALSE(get.body);
  const auto post = _req("/api/cloudsave/k", std::string("{}"), "POST");
  EXPECT_EQ(post.method, "POST");
  // A request with a body gets the header set that includes Content-Type.
  EXPECT_EQ(post.headers, cloud_headers(true));
}

TEST_F(Requests, LobbyCallsSendTheirBodyAndParseTheReply) {
  sign_in("t0k");
  fake.on("POST", "/api/netplay/host", testing::FakeResponse::json(R"({"relay": {"port": "9000"}})"));
  fake.on("POST", "/api/netplay/stop", testing::FakeResponse::text(""));
  fake.on("GET", "/api/netplay/session/7", testing::FakeResponse::text("not json"));
  const Json reply = _master("POST", "/api/netplay/host", Json{{"code", "ABC123"}});
  // The port stays a string: the reply is handed back as parsed, and turning "9000" into a number
  // is left to the caller.
  EXPECT_EQ(reply["relay"]["port"], "9000");
  const auto sent = fake.requests_to("/api/netplay/host").at(0);
  // The body is compared as text, so the space after the colon is part of what is checked.
  EXPECT_EQ(sent.body, R"({"code": "ABC123"})");
  EXPECT_EQ(sent.header("Authorization"), "Bearer t0k");
  EXPECT_EQ(sent.header("Content-Type"), "application/json");
  EXPECT_EQ(_master("POST", "/api/netplay/stop", Json::object()), Json::object());  // empty body
  // An empty reply counts as an empty object, but text that is not JSON is an error.
  EXPECT_THROW(_master("GET", "/api/netplay/session/7"), MasterError);
  // the lobby GET also carries Content-Type, and no User-Agent of ours
  EXPECT_EQ(fake.requests_to("/api/netplay/session/7").at(0).header("Content-Type"), "application/json");
  EXPECT_NE(fake.requests_to("/api/netplay/session/7").at(0).header("User-Agent"), "Lumetra/0.1");
}

// Covers three causes: an HTTP error status, JSON of the wrong shape, and a server that cannot be
// reached.
TEST_F(Requests, FailuresNameTheirCause) {
  fake.on("GET", "/api/cloudsave/k/info", testing::FakeResponse::text("gone", 404));
  try {
    _master_get_json("/api/cloudsave/k/info");
    // Without this line the test would pass when no exception is thrown, as the checks sit in the
    // catch block.
    ADD_FAILURE() << "no failure";
  } catch (const MasterError& e) {
    EXPECT_EQ(std::string(e.what()), "HTTP Error 404: Not Found");
    EXPECT_EQ(e.status, 404);
  }
  // The same path now answers with success and valid JSON, but a list; this call accepts an
  // object.
  fake.on("GET", "/api/cloudsave/k/info", testing::FakeResponse::json("[1, 2]"));
  EXPECT_THROW(_master_get_json("/api/cloudsave/k/info"), MasterError);
  // Overrides the fixture's address until the end of the test. The port is expected to have no
  // listener, so the connection itself fails.
  testing::ScopedEnv closed("LUMETRA_MASTER_URL", "http://127.0.0.1:9");
  EXPECT_THROW(_master("POST", "/api/presence", Json{{"playing", "x"}}), MasterError);
}

TEST_F(Requests, LogLinesAreAppendedWithTheTime) {
  _log("hosting ABC123");
  _log("stopped");
  const std::string text = testing::read_file(config::data_dir() / "netplay.log");
  // MatchesRegex has to match the whole text, so this also proves that the second call appended to
  // the file and that each line ends in CR LF.
  EXPECT_THAT(text, MatchesRegex("[0-9]{2}:[0-9]{2}:[0-9]{2} hosting ABC123\r\n"
                                 "[0-9]{2}:[0-9]{2}:[0-9]{2} stopped\r\n"));
}

}  // namespace
}  // namespace lumetra::master
