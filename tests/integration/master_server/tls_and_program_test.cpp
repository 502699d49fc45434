// The API over TLS (the relay stays plain on the same port), and lumetra-master as a program:
// its command line, its start, and its log, which never holds a token.
#include <gmock/gmock.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <unistd.h>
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
void make_certificate(const std::filesystem::path& dir, const char* common_name = "master test",
                      bool rsa = false) {
  // The RSA key is for the cipher suites whose names contain RSA, which an elliptic-curve
  // certificate could not serve.
  EVP_PKEY* key = rsa ? EVP_RSA_gen(2048) : EVP_EC_gen("P-256");
  X509* cert = X509_new();
  // The field counts from zero: 2 stands for X.509 version 3, the one that allows extensions.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  // Valid from a minute ago, so a small difference between clocks does no harm, until an hour from
  // now.
  X509_gmtime_adj(X509_getm_notBefore(cert), -60);
  X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
  // Issuer and subject are the same name, which is what makes the certificate its own CA.
  X509_set_issuer_name(cert, name);
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  // A client that connects to an IP address looks for it among the alternative names, not in the
  // common name. CA:TRUE lets the same file serve as the client's trusted root.
  for (auto [nid, value] : {std::pair{NID_subject_alt_name, std::string("IP:127.0.0.1")},
                            std::pair{NID_basic_constraints, std::string("critical,CA:TRUE")}}) {
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    // The certificate takes a copy, so the extension is freed here in each round.
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
  }
  // The signature covers all that was set above, so it has to come last.
  X509_sign(cert, key, EVP_sha256());
  std::filesystem::create_directories(dir);
  // Opening for writing empties an old file, so a second call for the same folder replaces the
  // pair. The reload test depends on that.
  FILE* f = std::fopen((dir / "cert.pem").c_str(), "w");
  PEM_write_X509(f, cert);
  std::fclose(f);
  f = std::fopen((dir / "key.pem").c_str(), "w");
  // No cipher and no passphrase: the key is written in clear, so the server can load it without
  // asking.
  PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr);
  std::fclose(f);
  X509_free(cert);
  EVP_PKEY_free(key);
}

// The server is given a certificate made on the spot, and the client's options name that same file
// as its CA. Both ends build the path from the data folder's parent, so the two must stay in step.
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
  // One port serves both, so the relay's port in the answer is the one the API was reached on.
  EXPECT_EQ(util::parse(hosted.body)->at("relay")["port"], port());
  // bytes in clear get a clear refusal
  EXPECT_THAT(client().raw("GET /api/health HTTP/1.1\r\nHost: x\r\n\r\n"), HasSubstr("speaks HTTPS"));
  // an untrusted certificate is refused by the client
  EXPECT_FALSE(util::http::get(base + "/api/health").ok);
  // the relay handshake is plain TCP on the same port
  const Json announced = *util::parse(hosted.body);
  // Code and ticket are taken from the server's answer, not from the request that was sent, and
  // were fetched over HTTPS for use on this plain connection.
  const auto h = relay_connect("LUMNP1 HOST " + util::text_member(announced, "code") + " " +
                               util::text_member(announced, "ticket"));
  // The server took the ticket and now waits for a guest.
  EXPECT_EQ(read_line(h), "WAIT");
  platform::close_socket(h);
}

// ---- the program

int free_port(bool udp) {
  // Port 0 lets the system choose. The chosen number is read back and the socket closed, because
  // the program has to bind the port itself.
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
  // An empty result stands for an unset variable, and the tests of the program then skip
  // themselves.
  const char* path = std::getenv("LUMETRA_MASTER_BINARY");
  return path ? path : "";
}

TEST(MasterProgram, RefusesABadCommandLine) {
  if (master_binary().empty()) GTEST_SKIP() << "LUMETRA_MASTER_BINARY not set";
  // Besides the call for help, the rows try no arguments, an option without its value, a port
  // above 65535, an unknown limit, a certificate without its key and an unknown option. All of
  // these must end with 2.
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
    // The shell gets the program as $0 and its arguments as $@, so none of them is parsed as shell
    // text. It throws the output away, and exec puts the program in the shell's place, so the exit
    // code is the program's own.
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
  // Standard error goes to the log file. Because of exec the spawned process is the program
  // itself, so the later request to terminate reaches it and not a shell around it.
  const auto spawned = platform::spawn(
      {"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>\"" + log.string() + "\"", master_binary(), "--data",
       (temp.path() / "data").string(), "--http-port", std::to_string(http), "--udp-port",
       std::to_string(udp), "--bind", "127.0.0.1", "--limit", "pbkdf2_iterations=1000",
       "--open-signup", "--log-addresses"});
  ASSERT_TRUE(spawned.process) << spawned.error;
  HttpClient c(http);
  // The program needs a moment to open its port: up to 100 tries, 50 ms apart, make about five
  // seconds.
  for (int i = 0; i < 100 && c.get("/api/health").status != 200; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_EQ(c.get("/api/health").status, 200);

  const auto up = c.post("/api/account/signup", R"({"username": "logged", "password": "password1"})");
  const std::string token = util::text_member(*util::parse(up.body), "token");
  // Every text contains the empty string, so with an empty token the search of the log at the end
  // would mean nothing.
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
  // The request and its acceptance make the two accounts friends before the guest asks for the
  // session and its ticket.
  EXPECT_EQ(c.post("/api/friends/accept", R"({"username": "logged"})", "application/json", mate_auth).status, 200);
  // The 1 in the path is the host's id: logged was the first account in an empty database. The
  // relay's log entry below names the same user.
  const std::string join_ticket =
      util::text_member(util::parse(c.get("/api/netplay/session/1", mate_auth).body).value_or(Json()), "ticket");
  EXPECT_EQ(c.get("/api/cloudsave/cs-x-1/info", auth).status, 200);
  // A refused request has to be logged as well, without the token it carried.
  EXPECT_EQ(c.get("/api/account/me", {{"Authorization", "Bearer lmt_wrongtoken"}}).status, 401);

  // a relay pairing through the program's own port
  std::string error;
  const auto h = platform::tcp_connect("127.0.0.1", http, std::chrono::milliseconds(2000), error);
  const auto j = platform::tcp_connect("127.0.0.1", http, std::chrono::milliseconds(2000), error);
  MasterFixture::send_text(h, "LUMNP1 HOST " + code + " " + util::text_member(announced, "ticket") + "\n");
  // Waiting for this answer makes sure the host is in place before the guest's handshake is sent.
  EXPECT_EQ(MasterFixture::read_line(h), "WAIT");
  MasterFixture::send_text(j, "LUMNP1 JOIN " + code + " " + join_ticket + "\n");
  EXPECT_EQ(MasterFixture::read_line(j), "PAIR");
  platform::close_socket(j);
  platform::close_socket(h);
  // Leaves the program time to deal with the closed connections before it is told to end.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));

  spawned.process->terminate();
  // The log is read after the program has ended, when nothing more can be added to it.
  spawned.process->wait();
  const std::string text = read_file(log);
  EXPECT_THAT(text, HasSubstr("lumetra-master: http and tcp relay on 127.0.0.1:" + std::to_string(http)));
  EXPECT_THAT(text, HasSubstr("127.0.0.1 POST /api/account/signup 200"));
  EXPECT_THAT(text, HasSubstr("127.0.0.1 POST /api/netplay/host 200"));
  EXPECT_THAT(text, HasSubstr("127.0.0.1 GET /api/cloudsave/cs-x-1/info 200"));
  EXPECT_THAT(text, HasSubstr("127.0.0.1 GET /api/account/me 401"));
  EXPECT_THAT(text, HasSubstr("tcp relay paired: session of user 1"));
  EXPECT_THAT(text, Not(HasSubstr(token)));
  // Wider than the check before it: this also catches the wrong token sent above, which began with
  // the same letters.
  EXPECT_THAT(text, Not(HasSubstr("lmt_")));
  EXPECT_THAT(text, Not(HasSubstr("password1")));
}

// ---- TLS as an internet server should offer it

// A TLS client's handshake with 127.0.0.1:port, offering only the given TLS 1.2 cipher suites
// (all of TLS 1.3 when empty); the subject's common name of the server's certificate, or ""
// when the handshake failed.
std::string handshake(int port, const std::string& tls12_ciphers = "") {
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  // The cipher list governs TLS 1.2 and older, while TLS 1.3 has suites of its own. Without the
  // cap on the version the two sides would agree on 1.3 and the list would go untested.
  if (!tls12_ciphers.empty()) {
    SSL_CTX_set_max_proto_version(ctx, TLS1_2_VERSION);
    SSL_CTX_set_security_level(ctx, 0);  // let the client offer what an old one would
    SSL_CTX_set_cipher_list(ctx, tls12_ciphers.c_str());
  }
  std::string error;
  const auto sock = platform::tcp_connect("127.0.0.1", port, std::chrono::milliseconds(3000), error);
  // On a blocking socket SSL_connect runs the whole handshake in one call; otherwise it could
  // return early, asking to be called again.
  platform::set_non_blocking(sock, false);
  SSL* ssl = SSL_new(ctx);
  // The TLS object does not take over the socket, which is why it is closed separately at the end.
  SSL_set_fd(ssl, static_cast<int>(sock));
  std::string name;
  // An OpenSSL client context does not verify the server unless told to, so a self-signed
  // certificate is no reason for a failure here.
  if (SSL_connect(ssl) == 1) {
    // This call hands out a reference of its own, which has to be freed; freeing a null one does
    // nothing.
    X509* cert = SSL_get1_peer_certificate(ssl);
    char text[256] = {};
    if (cert) X509_NAME_get_text_by_NID(X509_get_subject_name(cert), NID_commonName, text, sizeof text);
    X509_free(cert);
    name = text;
    SSL_shutdown(ssl);
  }
  SSL_free(ssl);
  SSL_CTX_free(ctx);
  platform::close_socket(sock);
  return name;
}

// The suites tried here need an RSA key. With the elliptic-curve certificate even the good ones
// would fail, and the old ones would fail for the wrong reason.
class TlsWithRsa : public MasterFixture {
 protected:
  void tune(master::Options& o) override {
    const auto dir = o.data_dir.parent_path() / "tls";
    make_certificate(dir, "rsa master", true);
    o.tls_cert = (dir / "cert.pem").string();
    o.tls_key = (dir / "key.pem").string();
  }
};

TEST_F(TlsWithRsa, OnlyForwardSecretAuthenticatedCiphers) {
  EXPECT_EQ(handshake(port()), "rsa master");  // TLS 1.3
  // Both combine an ephemeral key exchange with a cipher that authenticates what it encrypts.
  for (const char* good : {"ECDHE-RSA-AES128-GCM-SHA256", "ECDHE-RSA-CHACHA20-POLY1305"})
    EXPECT_EQ(handshake(port(), good), "rsa master") << good;
  // AES128-SHA, AES256-SHA256 and AES128-GCM-SHA256 exchange keys with the RSA key itself and so
  // lack forward secrecy. The ECDHE and DHE ones have it, but pair CBC encryption with a separate
  // checksum. An empty name means the handshake failed.
  for (const char* old : {"AES128-SHA", "AES256-SHA256", "ECDHE-RSA-AES128-SHA", "DHE-RSA-AES128-SHA",
                          "AES128-GCM-SHA256"})
    EXPECT_EQ(handshake(port(), old), "") << old;
}

// ---- the program under the operator's signals and the system's limits

// lumetra-master started with the arguments given after its data folder and free ports,
// writing its log to a file; waits until it answers.
struct RunningMaster {
  // Comes before the log path, which is built from it when the members are initialised in order.
  TempDir temp;
  int http = free_port(false);
  int udp = free_port(true);
  std::filesystem::path log = temp.path() / "master.log";
  platform::ProcessPtr process;

  // The constructor only starts the program; the tests call wait_for_log before they connect. The
  // prefix runs in the shell that then becomes the program, so limits set there with ulimit stay
  // in force.
  explicit RunningMaster(const std::vector<std::string>& args, const std::string& shell_prefix = "") {
    std::vector<std::string> argv{"/bin/sh", "-c",
                                  shell_prefix + "exec \"$0\" \"$@\" 2>\"" + log.string() + "\"",
                                  master_binary(), "--data", (temp.path() / "data").string(),
                                  "--http-port", std::to_string(http), "--udp-port", std::to_string(udp),
                                  "--bind", "127.0.0.1", "--limit", "pbkdf2_iterations=1000", "--open-signup"};
    argv.insert(argv.end(), args.begin(), args.end());
    const auto spawned = platform::spawn(argv);
    process = spawned.process;
    // Not an ASSERT, since that returns from the function, which a constructor does not allow.
    EXPECT_TRUE(process) << spawned.error;
  }
  ~RunningMaster() {
    // Ends a program that a failed test left running. This happens before the members are
    // destroyed, so the folder is still there.
    if (process && process->running()) process->kill();
  }
  bool wait_for_log(const std::string& text, int timeout_ms = 5000) const {
    for (int waited = 0; waited < timeout_ms; waited += 50) {
      // Searches the whole log from its start each time, so a text written earlier counts at once.
      // To wait for a new event, look for words not logged before.
      if (read_file(log).find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
};

TEST(MasterProgram, EndsCleanlyOnATerminationRequest) {
  if (master_binary().empty()) GTEST_SKIP() << "LUMETRA_MASTER_BINARY not set";
  RunningMaster master({});
  ASSERT_TRUE(master.wait_for_log("http and tcp relay on"));
  HttpClient c(master.http);
  // The signup writes to the database, so that closing it at the end has something to show.
  ASSERT_EQ(c.post("/api/account/signup", R"({"username": "ending", "password": "password1"})").status, 200);
  // a request half sent when the request to end comes
  std::string error;
  const auto half = platform::tcp_connect("127.0.0.1", master.http, std::chrono::milliseconds(2000), error);
  // The blank line that ends the headers is left out, so the server is still waiting for the rest.
  MasterFixture::send_text(half, "GET /api/health HTTP/1.1\r\n");
  ASSERT_TRUE(master.process->terminate());
  // The client keeps its half-sent request open until after the exit, so the program has to stop
  // without its help.
  ASSERT_TRUE(master.process->wait_for(std::chrono::seconds(10)));
  // Zero means it left of its own accord and was not ended by the signal.
  EXPECT_EQ(master.process->wait(), 0);
  platform::close_socket(half);
  const std::string text = read_file(master.log);
  EXPECT_THAT(text, HasSubstr("lumetra-master: stopping"));
  EXPECT_THAT(text, HasSubstr("lumetra-master: stopped"));
  // the database was closed: its write-ahead log folded in and removed
  EXPECT_FALSE(std::filesystem::exists(master.temp.path() / "data" / "master.db-wal"));
}

TEST(MasterProgram, ReadsRenewedCertificatesOnAReloadRequest) {
  if (master_binary().empty()) GTEST_SKIP() << "LUMETRA_MASTER_BINARY not set";
  TempDir certs;
  make_certificate(certs.path(), "first certificate");
  RunningMaster master({"--tls-cert", (certs.path() / "cert.pem").string(), "--tls-key",
                        (certs.path() / "key.pem").string()});
  ASSERT_TRUE(master.wait_for_log("https and tcp relay on"));
  EXPECT_EQ(handshake(master.http), "first certificate");
  // The new pair goes to the same paths, the ones given on the command line, and the common name
  // tells the two certificates apart.
  make_certificate(certs.path(), "second certificate");
  const auto hup = platform::spawn({"kill", "-HUP", std::to_string(master.process->pid())});
  ASSERT_TRUE(hup.process) << hup.error;
  // This shows that the signal was sent, not that it was acted on, so the log is watched before
  // the next handshake.
  EXPECT_EQ(hup.process->wait(), 0);
  ASSERT_TRUE(master.wait_for_log("TLS files read again"));
  EXPECT_EQ(handshake(master.http), "second certificate");
  // By default a hang-up signal ends a process, so this one must have been handled.
  EXPECT_TRUE(master.process->running());
}

long cpu_ticks(int pid) {
  // utime and stime: the 14th and 15th fields, after the command's closing parenthesis
  const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  // The command's name stands in parentheses and may itself hold spaces or a closing one, so the
  // search runs from the end. Two more characters skip the parenthesis and the space after it.
  std::istringstream rest(stat.substr(stat.rfind(')') + 2));
  std::string field;
  long ticks = 0;
  // The first field read here is number 3, so i matches the numbering of the whole line and just
  // 14 and 15 are added up.
  for (int i = 3; i <= 15 && rest >> field; ++i)
    if (i >= 14) ticks += std::stol(field);
  return ticks;
}

TEST(MasterProgram, AtItsOpenFileLimitRefusesConnectionsWithoutSpinning) {
  if (master_binary().empty()) GTEST_SKIP() << "LUMETRA_MASTER_BINARY not set";
  // 64 open files at most, for good: far below the 4096 connections it would take
  RunningMaster master({"--limit", "handshake_s=2"}, "ulimit -Sn 64 && ulimit -Hn 64 && ");
  ASSERT_TRUE(master.wait_for_log("http and tcp relay on"));
  EXPECT_TRUE(master.wait_for_log("open files allowed"));
  std::vector<platform::SocketHandle> socks;
  // 80 connections are more than 64 descriptors can hold. The system can complete a connection
  // before the program accepts it, so connecting may succeed here all the same.
  for (int i = 0; i < 80; ++i) {
    std::string error;
    const auto sock = platform::tcp_connect("127.0.0.1", master.http, std::chrono::milliseconds(2000), error);
    if (sock != platform::kNoSocket) socks.push_back(sock);
  }
  // Lets the burst of connections settle, so that the second measured next should be an idle one.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const long before = cpu_ticks(master.process->pid());
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  const long spent = cpu_ticks(master.process->pid()) - before;
  // The system's ticks per second, halved: at 100 ticks a second, fewer than 50 may be spent. A
  // loop that kept retrying would use up nearly the whole second.
  EXPECT_LT(spent, sysconf(_SC_CLK_TCK) / 2) << "the server kept busy with nothing to do";
  // the connections it could not keep were closed, not left waiting in the queue
  int ended = 0;
  for (const auto sock : socks) {
    char c;
    // A connection that is open but idle has nothing to read. One that is readable and yet gives
    // no byte has been closed or reset by the server.
    if (platform::wait_readable(sock, std::chrono::milliseconds(0)) == platform::Wait::ready &&
        platform::receive_some(sock, &c, 1) <= 0)
      ++ended;
  }
  // If all 80 connected, at most 20 may still be open.
  EXPECT_GE(ended, 60);
  // Gives the server the chance to free its descriptors, so that it can take a new client.
  for (const auto sock : socks) platform::close_socket(sock);
  HttpClient c(master.http);
  int status = 0;
  // That takes a moment, hence up to 100 tries, 50 ms apart; the last status is kept for the check
  // that follows.
  for (int i = 0; i < 100 && (status = c.get("/api/health").status) != 200; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(status, 200);
}

}  // namespace
}  // namespace lumetra::testing
