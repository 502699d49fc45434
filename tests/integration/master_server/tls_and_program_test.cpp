// The API over TLS (the relay stays plain on the same port), and lumetra-master as a program:
// its command line, its start, and its log, which never holds a token.
#include <gmock/gmock.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "master_fixture.hpp"
#include "platform/process.hpp"
#include "util/http_client.hpp"
#include "util/json_access.hpp"
#include "util/json_text.hpp"

namespace lumetra::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// A self-signed certificate for 127.0.0.1 (its own CA); writes cert.pem and key.pem.
void make_certificate(const std::filesystem::path& dir) {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* cert = X509_new();
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert), -60);
  X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("master test"), -1, -1, 0);
  X509_set_issuer_name(cert, name);
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  for (auto [nid, value] : {std::pair{NID_subject_alt_name, std::string("IP:127.0.0.1")},
                            std::pair{NID_basic_constraints, std::string("critical,CA:TRUE")}}) {
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
  }
  X509_sign(cert, key, EVP_sha256());
  std::filesystem::create_directories(dir);
  FILE* f = std::fopen((dir / "cert.pem").c_str(), "w");
  PEM_write_X509(f, cert);
  std::fclose(f);
  f = std::fopen((dir / "key.pem").c_str(), "w");
  PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr);
  std::fclose(f);
  X509_free(cert);
  EVP_PKEY_free(key);
}

class Tls : public MasterFixture {
 protected:
  void tune(master::Options& o) override {
    const auto dir = o.data_dir.parent_path() / "tls";
    make_certificate(dir);
    o.tls_cert = (dir / "cert.pem").string();
    o.tls_key = (dir / "key.pem").string();
  }
  util::http::Options trusting() const {
    util::http::Options o;
    o.ca_file = (data_dir().parent_path() / "tls" / "cert.pem").string();
    return o;
  }
};

TEST_F(Tls, TheApiSpeaksHttpsAndTheRelayStaysPlain) {
  const std::string base = "https://127.0.0.1:" + std::to_string(port());
  auto up = util::http::post_json(base + "/api/account/signup",
                                  R"({"username": "secure", "password": "password1"})", trusting());
  ASSERT_TRUE(up.ok) << up.error;
  const std::string token = util::text_member(*util::parse(up.body), "token");
  auto options = trusting();
  options.headers = {{"Authorization", "Bearer " + token}, {"Content-Type", "application/json"}};
  const auto hosted = util::http::request("POST", base + "/api/netplay/host",
                                          R"({"code": "5EC0DE", "game": "g"})", options);
  ASSERT_TRUE(hosted.ok) << hosted.error;
  EXPECT_EQ(util::parse(hosted.body)->at("relay")["port"], port());
  // bytes in clear get a clear refusal
  EXPECT_THAT(client().raw("GET /api/health HTTP/1.1\r\nHost: x\r\n\r\n"), HasSubstr("speaks HTTPS"));
  // an untrusted certificate is refused by the client
  EXPECT_FALSE(util::http::get(base + "/api/health").ok);
  // the relay handshake is plain TCP on the same port
  const Json announced = *util::parse(hosted.body);
  const auto h = relay_connect("LUMNP1 HOST " + util::text_member(announced, "code") + " " +
                               util::text_member(announced, "ticket"));
  EXPECT_EQ(read_line(h), "WAIT");
  platform::close_socket(h);
}

// ---- the program

int free_port(bool udp) {
  std::string error;
  const auto s = udp ? platform::udp_bind("127.0.0.1", 0, error)
                     : platform::tcp_listen("127.0.0.1", 0, 1, error);
  std::string ip;
  int port = 0;
  platform::local_address(s, ip, port);
  platform::close_socket(s);
  return port;
}

std::string master_binary() {
  const char* path = std::getenv("LUMETRA_MASTER_BINARY");
  return path ? path : "";
}

TEST(MasterProgram, RefusesABadCommandLine) {
  if (master_binary().empty()) GTEST_SKIP() << "LUMETRA_MASTER_BINARY not set";
  const struct {
    std::vector<std::string> args;
    int code;
  } cases[] = {
      {{"--help"}, 0},
      {{}, 2},
      {{"--data"}, 2},
      {{"--data", "/tmp/x", "--http-port", "70000"}, 2},
      {{"--data", "/tmp/x", "--limit", "nonsense=1"}, 2},
      {{"--data", "/tmp/x", "--tls-cert", "a.pem"}, 2},
      {{"--data", "/tmp/x", "--frobnicate"}, 2},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv{master_binary()};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    argv.insert(argv.begin(), {"/bin/sh", "-c", "exec \"$0\" \"$@\" >/dev/null 2>&1"});
    const auto spawned = platform::spawn(argv);
    ASSERT_TRUE(spawned.process) << spawned.error;
    EXPECT_EQ(spawned.process->wait(), c.code) << (c.args.empty() ? "" : c.args.back());
  }
}

TEST(MasterProgram, StartsFromItsCommandLineAndLogsEveryRequestWithoutTokens) {
  if (master_binary().empty()) GTEST_SKIP() << "LUMETRA_MASTER_BINARY not set";
  TempDir temp;
  const int http = free_port(false);
  const int udp = free_port(true);
  const auto log = temp.path() / "master.log";
  const auto spawned = platform::spawn(
      {"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>\"" + log.string() + "\"", master_binary(), "--data",
       (temp.path() / "data").string(), "--http-port", std::to_string(http), "--udp-port",
       std::to_string(udp), "--bind", "127.0.0.1", "--limit", "pbkdf2_iterations=1000",
       "--open-signup", "--log-addresses"});
  ASSERT_TRUE(spawned.process) << spawned.error;
  HttpClient c(http);
  for (int i = 0; i < 100 && c.get("/api/health").status != 200; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_EQ(c.get("/api/health").status, 200);

  const auto up = c.post("/api/account/signup", R"({"username": "logged", "password": "password1"})");
  const std::string token = util::text_member(*util::parse(up.body), "token");
  ASSERT_FALSE(token.empty());
  const HeaderList auth{{"Authorization", "Bearer " + token}};
  const auto hosted = c.post("/api/netplay/host", R"({"game": "g"})", "application/json", auth);
  EXPECT_EQ(hosted.status, 200);
  const Json announced = util::parse(hosted.body).value_or(Json());
  const std::string code = util::text_member(announced, "code");
  // a friend to join the session
  const auto mate = c.post("/api/account/signup", R"({"username": "mate", "password": "password1"})");
  const HeaderList mate_auth{{"Authorization", "Bearer " + util::text_member(*util::parse(mate.body), "token")}};
  EXPECT_EQ(c.post("/api/friends/add", R"({"username": "mate"})", "application/json", auth).status, 200);
  EXPECT_EQ(c.post("/api/friends/accept", R"({"username": "logged"})", "application/json", mate_auth).status, 200);
  const std::string join_ticket =
      util::text_member(util::parse(c.get("/api/netplay/session/1", mate_auth).body).value_or(Json()), "ticket");
  EXPECT_EQ(c.get("/api/cloudsave/cs-x-1/info", auth).status, 200);
  EXPECT_EQ(c.get("/api/account/me", {{"Authorization", "Bearer lmt_wrongtoken"}}).status, 401);

  // a relay pairing through the program's own port
  std::string error;
  const auto h = platform::tcp_connect("127.0.0.1", http, std::chrono::milliseconds(2000), error);
  const auto j = platform::tcp_connect("127.0.0.1", http, std::chrono::milliseconds(2000), error);
  MasterFixture::send_text(h, "LUMNP1 HOST " + code + " " + util::text_member(announced, "ticket") + "\n");
  EXPECT_EQ(MasterFixture::read_line(h), "WAIT");
  MasterFixture::send_text(j, "LUMNP1 JOIN " + code + " " + join_ticket + "\n");
  EXPECT_EQ(MasterFixture::read_line(j), "PAIR");
  platform::close_socket(j);
  platform::close_socket(h);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));

  spawned.process->terminate();
  spawned.process->wait();
  const std::string text = read_file(log);
  EXPECT_THAT(text, HasSubstr("lumetra-master: http and tcp relay on 127.0.0.1:" + std::to_string(http)));
  EXPECT_THAT(text, HasSubstr("127.0.0.1 POST /api/account/signup 200"));
  EXPECT_THAT(text, HasSubstr("127.0.0.1 POST /api/netplay/host 200"));
  EXPECT_THAT(text, HasSubstr("127.0.0.1 GET /api/cloudsave/cs-x-1/info 200"));
  EXPECT_THAT(text, HasSubstr("127.0.0.1 GET /api/account/me 401"));
  EXPECT_THAT(text, HasSubstr("tcp relay paired: session of user 1"));
  EXPECT_THAT(text, Not(HasSubstr(token)));
  EXPECT_THAT(text, Not(HasSubstr("lmt_")));
  EXPECT_THAT(text, Not(HasSubstr("password1")));
}

}  // namespace
}  // namespace lumetra::testing
