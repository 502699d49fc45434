// The one test helper that uses the HTTP library's client; the server side stays behind
// the back end's own interface.
#include "support/server_fixture.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <httplib.h>

#include <cstdlib>

#include "lumetra/server/route_table.hpp"
#include "lumetra/server/serve.hpp"
#include "lumetra/server/web_dir.hpp"
#include "platform/net.hpp"
#include "platform/socket.hpp"

namespace lumetra::testing {

namespace {

// Header names compare without regard to case. The sizes are compared first because strncasecmp
// looks at a.size() characters only: without that, "Content" would equal "Content-Type". It also
// keeps the comparison inside both views, which need not end in a zero byte.
bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// A request that got no answer (refused, timed out, cut off) comes back as the default reply with
// status 0, so a test sees it as a wrong status and not as a crash. Repeated headers are kept as
// separate entries.
HttpReply to_reply(const httplib::Result& result) {
  HttpReply reply;
  if (!result) return reply;
  reply.status = result->status;
  reply.body = result->body;
  reply.headers.assign(result->headers.begin(), result->headers.end());
  return reply;
}

// The defaults give way to the caller's headers. The library's header map ignores case, so a test
// that passes "accept-encoding: gzip" keeps it and gets no second entry.
httplib::Headers with_defaults(const HeaderList& headers) {
  httplib::Headers all(headers.begin(), headers.end());
  // plain bodies, so tests see the bytes the server produced
  if (all.find("Accept-Encoding") == all.end()) all.emplace("Accept-Encoding", "identity");
  return all;
}

// The library's conveniences are off so that tests meet the raw exchange: the target goes out as
// written, and a compressed body stays compressed. The timeouts turn a server that stops answering
// for 30 seconds into a failed request instead of a hung test.
std::unique_ptr<httplib::Client> connect(int port) {
  auto client = std::make_unique<httplib::Client>("127.0.0.1", port);
  client->set_keep_alive(false);
  client->set_url_encode(false);
  client->set_decompress(false);
  client->set_read_timeout(30, 0);
  client->set_write_timeout(30, 0);
  return client;
}

}  // namespace

// Returns the first match when a header is repeated. An empty result can mean a missing header or
// one with an empty value; has_header tells the two apart.
std::string HttpReply::header(std::string_view name) const {
  for (const auto& [key, value] : headers)
    if (same_name(key, name)) return value;
  return {};
}

bool HttpReply::has_header(std::string_view name) const {
  for (const auto& entry : headers)
    if (same_name(entry.first, name)) return true;
  return false;
}

HttpReply HttpClient::get(const std::string& target, const HeaderList& headers) const {
  return to_reply(connect(port_)->Get(target, with_defaults(headers)));
}

HttpReply HttpClient::head(const std::string& target, const HeaderList& headers) const {
  return to_reply(connect(port_)->Head(target, with_defaults(headers)));
}

HttpReply HttpClient::post(const std::string& target, const std::string& body,
                           const std::string& content_type, const HeaderList& headers) const {
  return to_reply(connect(port_)->Post(target, with_defaults(headers), body, content_type));
}

// Without a content length the library sends the body chunked and calls the provider again with
// the offset reached so far. With a 10-byte body and a piece of 4 it writes 4, 4 and 2 bytes, and
// the call at offset 10 ends the body; an empty body ends at the first call. The lambda holds body
// by reference, which is fine as the request finishes before this method returns.
HttpReply HttpClient::post_chunked(const std::string& target, const std::string& body,
                                   const std::string& content_type, std::size_t piece) const {
  auto provider = [&body, piece](size_t offset, httplib::DataSink& sink) {
    if (offset >= body.size()) {
      sink.done();
      return true;
    }
    return sink.write(body.data() + offset, std::min(piece, body.size() - offset));
  };
  return to_reply(connect(port_)->Post(target, with_defaults({}), provider, content_type));
}

HttpReply HttpClient::send(const std::string& method, const std::string& target,
                           const std::string& body, const HeaderList& headers) const {
  httplib::Request request;
  request.method = method;
  request.path = target;
  request.headers = with_defaults(headers);
  request.body = body;
  // JSON is assumed only for a request that has a body and no type of its own, so a GET goes out
  // without a Content-Type.
  if (!body.empty() && request.headers.find("Content-Type") == request.headers.end())
    request.headers.emplace("Content-Type", "application/json");
  return to_reply(connect(port_)->send(request));
}

// Goes round the HTTP library so that a test can send malformed or partial requests. Empty when
// the socket or the connection fails.
std::string HttpClient::raw(const std::string& text) const {
  const int sock = ::socket(AF_INET, SOCK_STREAM, 0);
  if (sock < 0) return {};
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port_));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string answer;
  if (::connect(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    std::size_t sent = 0;
    while (sent < text.size()) {
      // One call may take only part of the text, hence the loop. MSG_NOSIGNAL makes a connection
      // the server has already closed an error here rather than a SIGPIPE that would end the test
      // program; what the server answered before closing is still read below.
      const ssize_t n = ::send(sock, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
    char buffer[65536];
    // Ends when the server closes (0) or on an error (-1). The socket has no timeout, so a
    // connection the server keeps open holds the test here.
    for (ssize_t n; (n = ::recv(sock, buffer, sizeof buffer, 0)) > 0;)
      answer.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(sock);
  return answer;
}

// Defined here and not in the header, where ServerThread is only declared: the unique_ptr needs
// the full type to delete it.
ServerFixture::ServerFixture() = default;
ServerFixture::~ServerFixture() = default;

// The folders and the environment are ready before the routes are built and the server starts. A
// test's own routes are added before the table is moved into the server. Port 0 lets the system
// choose, so url() and port() are of use only after start; if that fails, the assertion keeps the
// test body from running.
void ServerFixture::SetUp() {
  data_dir_ = temp_.path() / "appdata" / "Lumetra";
  web_dir_ = temp_.path() / "web";
  std::filesystem::create_directories(data_dir_);
  std::filesystem::create_directories(web_dir_);
  ::setenv("APPDATA", (temp_.path() / "appdata").c_str(), 1);
  ::unsetenv("LUMETRA_WEB_DIR");
  server::set_web_dir(web_dir_);
  server::Routes routes = server::build_route_table();
  add_routes(routes);
  server_ = std::make_unique<server::ServerThread>("127.0.0.1", 0, std::move(routes));
  std::string error;
  ASSERT_TRUE(server_->start(&error)) << error;
}

// Destroys the server while the test object is still whole, so routes that refer to a derived
// fixture's members do not outlive them, and before the temporary folder is removed.
void ServerFixture::TearDown() { server_.reset(); }

// The prefix has to stay in step with the data_dir_ that SetUp builds from the same temporary
// folder.
std::filesystem::path ServerFixture::write_data(const std::string& relative,
                                                const std::string& content) const {
  return temp_.write("appdata/Lumetra/" + relative, content);
}

std::filesystem::path ServerFixture::write_web(const std::string& relative,
                                               const std::string& content) const {
  return temp_.write("web/" + relative, content);
}

std::string ServerFixture::url() const { return server_->url(); }

int ServerFixture::port() const { return server_->port(); }

// Listens on port 0 to have the system pick a number, reads it back and lets it go. Nothing holds
// the port after the return, so it should be put to use soon.
int free_port() {
  std::string error, ip;
  const auto sock = platform::tcp_listen("127.0.0.1", 0, 1, error);
  int port = 0;
  platform::local_address(sock, ip, port);
  platform::close_socket(sock);
  return port;
}

}  // namespace lumetra::testing
