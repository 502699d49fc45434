#pragma once
// A server of our own for a test: a fresh data directory (APPDATA), a web folder, the server
// started in-process on a free port, and a client that talks to it over loopback sockets.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lumetra/server/routes.hpp"
#include "support/temp_dir.hpp"

namespace lumetra::server {
class ServerThread;
}

namespace lumetra::testing {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct HttpReply {
  int status = 0;  // 0 when no answer arrived
  HeaderList headers;
  std::string body;

  std::string header(std::string_view name) const;  // case-insensitive; empty when absent
  bool has_header(std::string_view name) const;
};

// Requests to one server on 127.0.0.1, each on a fresh connection that is closed afterwards.
class HttpClient {
 public:
  explicit HttpClient(int port) : port_(port) {}

  HttpReply get(const std::string& target, const HeaderList& headers = {}) const;
  HttpReply head(const std::string& target, const HeaderList& headers = {}) const;
  HttpReply post(const std::string& target, const std::string& body,
                 const std::string& content_type = "application/json",
                 const HeaderList& headers = {}) const;
  // POST with Transfer-Encoding: chunked, the body sent in pieces of piece bytes.
  HttpReply post_chunked(const std::string& target, const std::string& body,
                         const std::string& content_type = "application/json",
                         std::size_t piece = 1 << 20) const;
  // Any method; target is sent as given (path and query, not re-encoded).
  HttpReply send(const std::string& method, const std::string& target,
                 const std::string& body = {}, const HeaderList& headers = {}) const;
  // Writes text to the socket as is and returns every byte the server sent until it closed
  // (so the text should ask for "Connection: close").
  std::string raw(const std::string& text) const;

 private:
  int port_;
};

// A loopback TCP port free at the moment of asking, for a program a test starts itself.
int free_port();

class ServerFixture : public ::testing::Test {
 protected:
  // A test adds routes of its own here; the program's route table is always there.
  virtual void add_routes(server::Routes&) {}

  ServerFixture();
  ~ServerFixture() override;

  void SetUp() override;
  void TearDown() override;

  const std::filesystem::path& data_dir() const { return data_dir_; }  // APPDATA/Lumetra
  const std::filesystem::path& web_dir() const { return web_dir_; }
  // Writes a file below the data directory or the web folder; returns its path.
  std::filesystem::path write_data(const std::string& relative, const std::string& content) const;
  std::filesystem::path write_web(const std::string& relative, const std::string& content) const;

  std::string url() const;
  int port() const;
  HttpClient client() const { return HttpClient(port()); }

 private:
  TempDir temp_;
  std::filesystem::path data_dir_, web_dir_;
  std::unique_ptr<server::ServerThread> server_;
};

}  // namespace lumetra::testing
