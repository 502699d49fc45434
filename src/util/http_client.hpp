#pragma once
// HTTP(S) requests on libcurl: TLS verified, redirects followed, time-outs, streamed downloads.
// Failures never throw: the result says what went wrong in one line.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lumetra::util::http {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Options {
  double timeout_s = 30.0;  // whole-transfer limit for requests; connect + stall limit for downloads
  Headers headers;          // sent as given
  bool follow_redirects = true;
  std::string ca_file;      // empty: the system's bundle (LUMETRA_CA_FILE overrides)
};

struct Result {
  bool ok = false;     // transport worked and status is 2xx
  int status = 0;      // 0 when no answer arrived
  std::string body;    // empty for downloads
  Headers headers;     // response headers of the final answer, names as sent
  std::string error;   // one line: "HTTP Error 404: Not Found", "timed out", or the transport's text

  std::string header(std::string_view name) const;  // case-insensitive; empty when absent
};

Result request(std::string_view method, const std::string& url, std::string_view body = {},
               const Options& options = {});
Result get(const std::string& url, const Options& options = {});
Result head(const std::string& url, const Options& options = {});
// POST with Content-Type "application/json" and the given text as body.
Result post_json(const std::string& url, std::string_view json_text, const Options& options = {});

// Called after each chunk: bytes so far, total from Content-Length (0 when unknown).
// Return false to abort the transfer.
using Progress = std::function<bool(std::uint64_t done, std::uint64_t total)>;

// Streams the body into target (written through a temporary file, renamed when complete, so a
// failed download leaves no partial file).
Result download(const std::string& url, const std::filesystem::path& target,
                const Progress& progress = {}, const Options& options = {},
                std::size_t chunk_size = 262144);

// Percent-encodes every byte outside the unreserved set; keep lists further bytes to leave as is.
std::string quote(std::string_view text, std::string_view keep = "/");

}  // namespace lumetra::util::http
