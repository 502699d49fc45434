/*
 * Performs blocking HTTP requests with libcurl, keeping the body in memory or streaming it to a
 * file. The request functions all end in perform, which configures one easy handle, lets run drive
 * it and turns the outcome into a Result. The callbacks share a Transfer: on_header records the
 * status that on_body needs to judge a download, and both, like on_progress, push back the stall
 * deadline. A download collects in a temporary file that replaces the target only after success.
 * The quoting helpers at the end work on text alone.
 */
#include "util/http_client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "util/fs.hpp"
#include "util/random.hpp"
#include "util/trim.hpp"

namespace lumetra::util::http {
namespace {

using Clock = std::chrono::steady_clock;

void global_init() {
  // curl_global_init is not thread-safe itself; a function-local static runs it exactly once.
  static const CURLcode init = curl_global_init(CURL_GLOBAL_DEFAULT);
  (void)init;
}

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
           return std::tolower(x) == std::tolower(y);
         });
}

std::string_view trim(std::string_view s) { return util::trim(s, " \t\r\n"); }

std::string one_line(std::string text) {
  for (char& c : text)
    if (c == '\r' || c == '\n') c = ' ';
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// Reason phrases for servers that send a bare status code (HTTP/1.1 allows an empty phrase).
std::string standard_reason(int status) {
  switch (status) {
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 413: return "Request Entity Too Large";
    case 416: return "Requested Range Not Satisfiable";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "";
  }
}

// Loopback never goes through a proxy, whatever the environment says about other hosts.
std::string no_proxy_list() {
  std::string list = "localhost,127.0.0.1,::1";
  for (const char* name : {"no_proxy", "NO_PROXY"}) {
    // Setting CURLOPT_NOPROXY overrides the environment variables, so their entries have to be
    // merged in here. The lower-case name wins when both are set.
    if (std::string value = env_or(name, ""); !value.empty()) return value + "," + list;
  }
  return list;
}

// A line break inside a value would start a new header line in the request, so such values are
// refused, as are names with spaces, colons, control or non-ASCII characters.
bool header_is_valid(const std::string& name, const std::string& value) {
  if (name.empty()) return false;
  for (unsigned char c : name)
    if (c <= ' ' || c == ':' || c >= 0x7f) return false;
  for (unsigned char c : value)
    if (c == '\r' || c == '\n' || c == '\0') return false;
  return true;
}

// The body's destination while downloading: a temporary file beside the target, written in
// whole chunks, handed to progress after each one.
struct FileSink {
  std::filesystem::path target;
  std::filesystem::path temp;
  std::ofstream file;
  std::size_t chunk_size = 262144;
  // Borrowed from the caller of download. It must be set before emit runs, though the function it
  // points to may be empty.
  const Progress* progress = nullptr;
  // Bytes received but not yet written; after a successful accept it holds less than one chunk.
  std::string pending;
  std::uint64_t done = 0;
  // Stays 0 when the server sends no Content-Length.
  std::uint64_t total = 0;
  bool aborted = false;
  std::string error;  // a file error, when one happened
  std::exception_ptr failure;  // thrown by the progress callback

  bool open() {
    std::error_code ec;
    // An error here is not reported by itself; opening the file then fails and supplies the
    // message.
    if (!target.parent_path().empty()) std::filesystem::create_directories(target.parent_path(), ec);
    // a random part keeps two downloads of the same file, in this or another process, apart
    temp = target;
    // Keeping the temporary file in the target's directory keeps both on one file system, which
    // the rename in finish depends on.
    temp += "." + random_hex(6) + ".part";
    // Clearing errno first keeps an older, unrelated error out of the message.
    errno = 0;
    file.open(temp, std::ios::binary | std::ios::trunc);
    if (!file.is_open()) error = "cannot write " + target.string() + ": " + std::strerror(errno);
    return file.is_open();
  }

  bool write_all(const char* data, std::size_t size) {
    errno = 0;
    if (file.write(data, static_cast<std::streamsize>(size))) return true;
    error = "cannot write " + target.string() + ": " + std::strerror(errno);
    return false;
  }

  // Writes out one chunk and reports it; false stops the transfer.
  bool emit(const char* data, std::size_t size) {
    if (!write_all(data, size)) return false;
    done += size;
    if (!*progress) return true;
    // An exception must not cross libcurl's C frames: it is kept and rethrown after clean-up.
    try {
      if ((*progress)(done, total)) return true;
    } catch (...) {
      failure = std::current_exception();
    }
    aborted = true;
    return false;
  }

  bool accept(const char* data, std::size_t size) {
    pending.append(data, size);
    std::size_t offset = 0;
    // With a chunk size of 4, 3 bytes pending and 6 arriving, two chunks go out and 1 byte stays.
    // The erase after the loop shifts the remainder once instead of once per chunk.
    while (pending.size() - offset >= chunk_size) {
      if (!emit(pending.data() + offset, chunk_size)) return false;
      offset += chunk_size;
    }
    pending.erase(0, offset);
    return true;
  }

  // Writes the remainder, flushes, closes and only then renames, so the target never receives a
  // half-written file. Closing comes before the rename because Windows normally refuses to rename
  // an open file. The last emit can still be turned down by the progress callback, which sets
  // aborted and not error.
  bool finish() {
    if (!pending.empty() && !emit(pending.data(), pending.size())) return false;
    pending.clear();
    errno = 0;
    const bool flushed = static_cast<bool>(file.flush());
    file.close();
    const bool closed = !file.fail();
    if (!flushed || !closed) {
      error = "cannot write " + target.string() + ": " + std::strerror(errno);
      return false;
    }
    std::error_code ec;
    std::filesystem::rename(temp, target, ec);
    if (ec) {
      error = "cannot replace " + target.string() + ": " + ec.message();
      return false;
    }
    return true;
  }

  void discard() {
    if (file.is_open()) file.close();
    std::error_code ec;
    if (!temp.empty()) std::filesystem::remove(temp, ec);
  }
};

struct Transfer {
  Result result;
  FileSink* sink = nullptr;  // downloads only
  bool in_headers = false;
  bool refused_status = false;  // a download's error status: its body is not wanted
  Clock::time_point last_activity = Clock::now();
  curl_off_t seen_down = 0;
  curl_off_t seen_up = 0;
  // curl writes here during the transfer, so the Transfer must stay in place until the easy handle
  // is cleaned up. An empty string means that no detailed message was given.
  char error_buffer[CURL_ERROR_SIZE] = {};
};

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  t.last_activity = Clock::now();
  std::string_view line(data, length);
  if (line.substr(0, 5) == "HTTP/") {
    // A new answer (after a redirect or an interim 100): only the final one's headers count.
    t.result.headers.clear();
    t.in_headers = true;
    // "HTTP/1.1 404 Not Found" yields status 404 and reason "Not Found". Without a second space
    // the reason stays empty and perform fills in a standard one.
    auto rest = line.substr(line.find(' ') == std::string_view::npos ? line.size() : line.find(' ') + 1);
    auto code_end = rest.find(' ');
    std::string code(trim(rest.substr(0, code_end)));
    t.result.status = std::atoi(code.c_str());
    t.result.reason = code_end == std::string_view::npos ? "" : std::string(trim(rest.substr(code_end + 1)));
    return length;
  }
  auto content = trim(line);
  if (content.empty()) {
    t.in_headers = false;
    return length;
  }
  // The non-empty content checked above guarantees that line has a first character.
  if ((line.front() == ' ' || line.front() == '\t') && !t.result.headers.empty()) {
    t.result.headers.back().second += " " + std::string(content);  // folded continuation line
    return length;
  }
  // Only the first colon separates, so a value such as a URL keeps its own.
  auto colon = content.find(':');
  if (colon == std::string_view::npos) return length;
  t.result.headers.emplace_back(std::string(trim(content.substr(0, colon))),
                                std::string(trim(content.substr(colon + 1))));
  return length;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  t.last_activity = Clock::now();
  if (!t.sink) {
    t.result.body.append(data, length);
    return length;
  }
  // Returning 0 makes curl stop, which keeps an error page out of the file. The flag lets perform
  // report the HTTP status instead of curl's write error.
  if (t.result.status < 200 || t.result.status > 299) {
    t.refused_status = true;
    return 0;
  }
  // True only for the first piece of the body, when the final answer's headers are complete.
  if (t.sink->done == 0 && t.sink->pending.empty()) {
    std::string length_text = t.result.header("Content-Length");
    t.sink->total = length_text.empty() ? 0 : std::strtoull(length_text.c_str(), nullptr, 10);
  }
  return t.sink->accept(data, length) ? length : 0;
}

int on_progress(void* user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
  auto& t = *static_cast<Transfer*>(user);
  // curl also calls this while nothing moves, so only changed counters count as activity. Uploaded
  // bytes are included, or sending a large body would look like a stall.
  if (dlnow != t.seen_down || ulnow != t.seen_up) {
    t.seen_down = dlnow;
    t.seen_up = ulnow;
    t.last_activity = Clock::now();
  }
  return 0;
}

// Runs the transfer with its own wait loop, so that a stall is noticed to the millisecond
// (curl's own low-speed limit only counts whole seconds).
CURLcode run(CURL* easy, Transfer& t, const Options& options, bool& timed_out) {
  CURLM* multi = curl_multi_init();
  if (!multi) return CURLE_OUT_OF_MEMORY;
  curl_multi_add_handle(multi, easy);
  // The lower bound of one millisecond keeps a zero or negative timeout from expiring at once.
  const auto stall_limit = std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double>(std::max(options.timeout_s, 0.001)));
  const auto start = Clock::now();
  const auto total_limit = std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double>(options.total_timeout_s));
  t.last_activity = start;
  CURLcode code = CURLE_OK;
  int running = 1;
  while (true) {
    CURLMcode mc = curl_multi_perform(multi, &running);
    if (mc != CURLM_OK) {
      code = CURLE_FAILED_INIT;
      // Stored in the buffer so that transport_error prefers this text to the general one for the
      // code.
      std::snprintf(t.error_buffer, sizeof t.error_buffer, "%s", curl_multi_strerror(mc));
      break;
    }
    if (!running) {
      int left = 0;
      // Once nothing is running, the transfer's real result is found only in this message queue.
      while (CURLMsg* msg = curl_multi_info_read(multi, &left))
        if (msg->msg == CURLMSG_DONE) code = msg->data.result;
      break;
    }
    auto now = Clock::now();
    auto deadline = t.last_activity + stall_limit;
    // A total limit of zero or less means none. With a 30 s stall limit, a 60 s total and the last
    // activity at 50 s, the deadline falls at 60 s, not 80 s.
    if (options.total_timeout_s > 0) deadline = std::min(deadline, start + total_limit);
    if (now >= deadline) {
      timed_out = true;
      break;
    }
    // The cast cuts off fractions, so 0.4 ms left would become a wait of 0 and the loop would
    // spin; the extra millisecond prevents that. The cap of 1000 ms also keeps the value within
    // int.
    auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1;
    curl_multi_poll(multi, nullptr, 0, static_cast<int>(std::min<long long>(wait, 1000)), nullptr);
  }
  // Only detaches the easy handle; perform still owns it and frees it.
  curl_multi_remove_handle(multi, easy);
  curl_multi_cleanup(multi);
  return code;
}

std::string transport_error(CURLcode code, const Transfer& t) {
  // curl raises this when the connect timeout set in perform runs out, and it gets the same text
  // as run's own deadline.
  if (code == CURLE_OPERATION_TIMEDOUT) return "timed out";
  std::string text = t.error_buffer[0] ? t.error_buffer : curl_easy_strerror(code);
  return one_line(text);
}

Result perform(std::string_view method_name, const std::string& url, std::string_view body,
               const Options& options, FileSink* sink) {
  global_init();
  std::string method(method_name);
  for (char& c : method) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  Transfer t;
  t.sink = sink;
  // Checked before a curl handle or list exists, so the early return has nothing to free.
  for (const auto& [name, value] : options.headers) {
    if (!header_is_valid(name, value)) {
      t.result.error = "invalid header: " + one_line(name);
      return t.result;
    }
  }
  CURL* easy = curl_easy_init();
  if (!easy) {
    t.result.error = "cannot start a transfer";
    return t.result;
  }

  // Headers: "Name;" is curl's way of sending a header with an empty value.
  curl_slist* headers = curl_slist_append(nullptr, "Expect:");
  // The list already starts with "Expect:", which, having no value, removes curl's own Expect
  // header, so a large body does not wait for an interim answer.
  for (const auto& [name, value] : options.headers) {
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    headers = curl_slist_append(headers, line.c_str());
  }

  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  // Keeps curl from using signals for its timeouts, which would be a hazard in a program with
  // several threads.
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, t.error_buffer);
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  // Redirects are held to the same two schemes, so a server cannot send the client on to a file:
  // address.
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, options.follow_redirects ? 1L : 0L);
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 10L);
  // HTTP/1.1 keeps the reason phrase in every status line.
  curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  std::string ca_file = options.ca_file;
  // The option comes first, then the environment variable; with neither, curl keeps its default
  // certificate store.
  if (ca_file.empty()) {
    ca_file = env_or("LUMETRA_CA_FILE", "");
  }
  if (!ca_file.empty()) curl_easy_setopt(easy, CURLOPT_CAINFO, ca_file.c_str());
  std::string no_proxy = no_proxy_list();
  curl_easy_setopt(easy, CURLOPT_NOPROXY, no_proxy.c_str());
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(std::max(options.timeout_s, 0.001) * 1000));
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &t);
  // Despite its name, this has to be 0 for on_progress to be called at all.
  curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &t);

  // POST goes through curl's own POST so that a 301/302/303 redirect turns it into a GET, as
  // browsers do; a custom method would be repeated with its body on every hop.
  if (method == "HEAD") {
    // Tells curl not to expect a body, whatever length the answer's headers announce.
    curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
  } else if (method == "GET") {
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  } else {
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    // curl does not copy the body, so the caller's bytes must stay alive until run returns. The
    // explicit size allows zero bytes inside it.
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body.data());
    if (method != "POST") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
  }

  bool timed_out = false;
  CURLcode code = run(easy, t, options, timed_out);
  // The handle refers to the header list, so it is freed first.
  curl_easy_cleanup(easy);
  curl_slist_free_all(headers);

  Result& r = t.result;
  if (r.reason.empty()) r.reason = standard_reason(r.status);
  const bool success_status = r.status >= 200 && r.status <= 299;
  // The order matters. A refused chunk, a file error and an unwanted status all make on_body
  // return 0, which curl reports as the same write error, so the specific causes are tested before
  // curl's code.
  if (timed_out) {
    r.error = "timed out";
  } else if (sink && sink->aborted) {
    r.error = "aborted";
  } else if (sink && !sink->error.empty()) {
    r.error = sink->error;
  } else if (t.refused_status || (code == CURLE_OK && !success_status)) {
    r.error = "HTTP Error " + std::to_string(r.status) + ": " + r.reason;
  } else if (code != CURLE_OK) {
    r.error = transport_error(code, t);
  }
  r.ok = r.error.empty() && success_status;
  return r;
}

}  // namespace

std::string Result::header(std::string_view name) const {
  for (const auto& [key, value] : headers)
    if (iequals(key, name)) return value;
  // The first matching header wins, and a missing one looks the same as an empty one.
  return {};
}

Result request(std::string_view method, const std::string& url, std::string_view body,
               const Options& options) {
  return perform(method, url, body, options, nullptr);
}

Result get(const std::string& url, const Options& options) {
  return perform("GET", url, {}, options, nullptr);
}

Result head(const std::string& url, const Options& options) {
  return perform("HEAD", url, {}, options, nullptr);
}

Result post_json(const std::string& url, std::string_view json_text, const Options& options) {
  Options with_type = options;
  // Existing Content-Type entries go, in any spelling of case, so that exactly one is sent. The
  // work is done on a copy, which leaves the caller's options alone.
  with_type.headers.erase(std::remove_if(with_type.headers.begin(), with_type.headers.end(),
                                         [](const auto& h) { return iequals(h.first, "Content-Type"); }),
                          with_type.headers.end());
  with_type.headers.emplace_back("Content-Type", "application/json");
  return perform("POST", url, json_text, with_type, nullptr);
}

Result download(const std::string& url, const std::filesystem::path& target,
                const Progress& progress, const Options& options, std::size_t chunk_size) {
  FileSink sink;
  sink.target = target;
  // A chunk size of 0 would keep the loop in accept from ever ending.
  sink.chunk_size = std::max<std::size_t>(chunk_size, 1);
  sink.progress = &progress;
  if (!sink.open()) {
    Result r;
    r.error = sink.error;
    return r;
  }
  Result r = perform("GET", url, {}, options, &sink);
  // finish runs only after a successful transfer and can still fail, in which case the Result is
  // turned into an error here.
  if (r.ok && !sink.finish()) {
    r.ok = false;
    r.error = sink.aborted ? "aborted" : sink.error;
  }
  if (!r.ok) sink.discard();
  // Rethrown last, when curl's handles are freed and the temporary file has been discarded.
  if (sink.failure) std::rethrow_exception(sink.failure);
  return r;
}

// Works byte by byte, so "é" in UTF-8 becomes "%C3%A9". Bytes from 0x80 up are encoded even when
// keep contains them.
std::string quote(std::string_view text, std::string_view keep) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       c == '_' || c == '.' || c == '-' || c == '~' ||
                       (c < 0x80 && keep.find(static_cast<char>(c)) != std::string_view::npos);
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 0xF];
    }
  }
  return out;
}

std::string quote_plus(std::string_view text, std::string_view keep) {
  // When the caller keeps spaces, they stay spaces and do not become "+".
  if (keep.find(' ') != std::string_view::npos) return quote(text, keep);
  std::string with_space(keep);
  with_space += ' ';
  // Spaces pass through quote untouched and turn into "+" only afterwards. A literal "+" is
  // already "%2B" by then, unless keep holds it: "a b+c" gives "a+b%2Bc".
  std::string out = quote(text, with_space);
  std::replace(out.begin(), out.end(), ' ', '+');
  return out;
}

std::string form_encode(const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string out;
  for (const auto& [key, value] : fields) {
    // Each pair adds at least "=", so an empty out reliably marks the first one, even when its key
    // and value are empty.
    if (!out.empty()) out += '&';
    out += quote_plus(key) + "=" + quote_plus(value);
  }
  return out;
}

}  // namespace lumetra::util::http
