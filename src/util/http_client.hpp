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
  // The longest wait for the connection and for each further piece of the answer, in seconds
  // (like a socket time-out): a transfer that keeps moving is never cut, a stalled one ends
  // with "timed out".
  double timeout_s = 30.0;
  // A limit on the whole transfer in seconds; 0 for none.
  double total_timeout_s = 0.0;
  Headers headers;          // sent as given (no User-Agent unless given here)
  bool follow_redirects = true;  // up to 10 hops, http and https only
  std::string ca_file;      // empty: LUMETRA_CA_FILE when set, else the system's bundle
};

struct Result {
  bool ok = false;     // transport worked and status is 2xx
  int status = 0;      // 0 when no answer arrived
  std::string reason;  // the reason phrase of the status line, as the server sent it
  std::string body;    // empty for downloads; for an error status, the error page
  Headers headers;     // response headers of the final answer, names as sent
  std::string error;   // one line: "HTTP Error 404: Not Found", "timed out", or the transport's text

  std::string header(std::string_view name) const;  // case-insensitive; empty when absent
};

// Any method; POST and other methods send body, GET and HEAD send none.
Result request(std::string_view method, const std::string& url, std::string_view body = {},
               const Options& options = {});
Result get(const std::string& url, const Options& options = {});
Result head(const std::string& url, const Options& options = {});
// POST with Content-Type "application/json" and the given text as body.
Result post_json(const std::string& url, std::string_view json_text, const Options& options = {});

// Called after each chunk: bytes so far, total from Content-Length (0 when unknown).
// Return false to abort the transfer.
using Progress = std::function<bool(std::uint64_t done, std::uint64_t total)>;

// Streams the body into target (parent folders created; written through a temporary file in
// the same folder, renamed when complete, so a failed or aborted download leaves no partial
// file and an earlier file at target stays as it was). Every chunk but the last holds exactly
// chunk_size bytes. An error status writes nothing. Aborting gives the error "aborted".
Result download(const std::string& url, const std::filesystem::path& target,
                const Progress& progress = {}, const Options& options = {},
                std::size_t chunk_size = 262144);

// Percent-encodes every byte outside ASCII letters, digits and "_.-~" and outside keep, as "%"
// and two upper-case hex digits (Python's urllib.parse.quote).
std::string quote(std::string_view text, std::string_view keep = "/");
// The same with spaces as "+" (urllib.parse.quote_plus); keep is empty by default.
std::string quote_plus(std::string_view text, std::string_view keep = "");
// Form encoding of pairs in order: quote_plus(key) "=" quote_plus(value), joined by "&".
std::string form_encode(const std::vector<std::pair<std::string, std::string>>& fields);

}  // namespace lumetra::util::http
