#pragma once
// A stand-in for an outside HTTP service (CDN, buildbot, GitHub, IGDB, master server) on
// 127.0.0.1 and a free port. A test declares the routes it needs and afterwards checks the
// requests that arrived, down to the exact query text.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lumetra::testing {

using FakeHeaders = std::vector<std::pair<std::string, std::string>>;

struct FakeRequest {
  std::string method;
  std::string path;    // as sent, still percent-encoded
  std::string query;   // the raw text after "?", empty when none
  FakeHeaders headers;
  std::string body;

  std::string header(std::string_view name) const;  // case-insensitive; empty when absent
};

struct FakeResponse {
  int status = 200;
  FakeHeaders headers;  // Content-Type among them sets the body's type
  std::string body;

  // How the answer is delivered.
  std::chrono::milliseconds delay{0};  // wait before answering at all
  bool chunked = false;                // no Content-Length: chunked transfer encoding
  std::size_t piece = 0;               // send the body in pieces of this size (0: at once)
  std::chrono::milliseconds pause{0};  // wait between pieces
  std::optional<std::size_t> drop_after;  // close the connection after this many body bytes

  static FakeResponse text(std::string body, int status = 200);
  static FakeResponse json(std::string body, int status = 200);
  static FakeResponse bytes(std::string body, std::string content_type = "application/octet-stream");
};

using FakeHandler = std::function<FakeResponse(const FakeRequest&)>;

class FakeService {
 public:
  FakeService();  // listening when constructed
  ~FakeService();
  FakeService(const FakeService&) = delete;
  FakeService& operator=(const FakeService&) = delete;

  // "http://127.0.0.1:<port>", without a trailing slash.
  std::string url() const;
  int port() const;

  // Routes: method "*" matches any method; a GET route also answers HEAD. An exact path wins
  // over a prefix, a longer prefix over a shorter one, a later route over an earlier one.
  // Anything unmatched gets 404.
  void on(std::string method, std::string path, FakeHandler handler);
  void on(std::string method, std::string path, FakeResponse response);
  void on_prefix(std::string method, std::string prefix, FakeHandler handler);

  // Requests received so far, in arrival order (recorded before the handler runs).
  std::vector<FakeRequest> requests() const;
  std::vector<FakeRequest> requests_to(std::string_view path) const;
  void clear_requests();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace lumetra::testing
