/*
 * Speaks HTTP/1.x on one connection, over whatever Stream it is given. serve_http loops over the
 * requests: it gathers a head in a buffer, parses it into a Request, settles the client's address,
 * lets the handler refuse, reads the body, calls the handler and sends the answer through
 * send_head_and_body. The buffer outlives each request, since one read may bring in the start of
 * the next. An answer given before the body has been read in full ends the connection, because the
 * unread bytes would otherwise be taken for a new head.
 */
#include "master/http.hpp"

#include <algorithm>
#include <charconv>
#include <fstream>

#include "util/json_text.hpp"

namespace lumetra::master {
namespace {

using std::chrono::milliseconds;

// Clamped at zero, so a deadline already past never becomes a negative wait. The cast truncates:
// less than a millisecond left counts as none.
milliseconds left_until(Clock::time_point deadline) {
  return std::max(milliseconds(0),
                  std::chrono::duration_cast<milliseconds>(deadline - Clock::now()));
}

// ASCII letters only and independent of the locale; other bytes pass unchanged.
std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// The result is a view into the caller's text and lives no longer than that text does.
std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
    text.remove_suffix(1);
  return text;
}

std::string error_body(std::string_view error) {
  std::string body = "{\"ok\": false, \"error\": ";
  util::append_quoted(body, error);
  return body + "}";
}

// Sends the head, then the body from memory or from a file. `sent` counts body bytes only, and a
// file that breaks off leaves its partial count there. False means the client may hold half an
// answer, so the connection can't be reused.
bool send_head_and_body(Stream& stream, const Request& request, Response& response,
                        bool keep_alive, const HttpLimits& limits, std::uint64_t& sent) {
  std::uint64_t length = response.body.size();
  std::ifstream file;
  if (!response.file.empty()) {
    // Opened and measured before any byte goes out, while the status can still change. The 404
    // replaces the caller's response, so serve_http logs the status really sent.
    file.open(response.file, std::ios::binary);
    std::error_code ec;
    const auto size = std::filesystem::file_size(response.file, ec);
    if (!file || ec) {
      response = Response::json(404, error_body("not found"));
      length = response.body.size();
    } else {
      length = size;
    }
  }
  std::string head = "HTTP/1.1 " + std::to_string(response.status) + " " +
                     reason_phrase(response.status) + "\r\n";
  if (!response.content_type.empty()) head += "Content-Type: " + response.content_type + "\r\n";
  head += "Content-Length: " + std::to_string(length) + "\r\n";
  head += keep_alive ? "Connection: keep-alive\r\n" : "Connection: close\r\n";
  for (const auto& [name, value] : response.headers) head += name + ": " + value + "\r\n";
  head += "\r\n";
  // HEAD gets the Content-Length a GET would have, but no body.
  const bool with_body = request.method != "HEAD";
  if (with_body && response.file.empty()) head += response.body;
  if (!stream.write_all(head.data(), head.size(), Clock::now() + limits.write_deadline))
    return false;
  if (!with_body || response.file.empty()) {
    sent = with_body ? length : 0;
    return true;
  }
  // Large files go out in pieces of 256 KiB, so memory use doesn't grow with the file, and each
  // piece gets a fresh write deadline.
  std::string piece(256 << 10, '\0');
  std::uint64_t left = length;
  while (left > 0) {
    file.read(piece.data(), static_cast<std::streamsize>(std::min<std::uint64_t>(piece.size(), left)));
    const auto got = static_cast<std::size_t>(file.gcount());
    // The file became shorter than the length already announced. The promise can't be kept, so the
    // caller must drop the connection.
    if (got == 0) return false;
    if (!stream.write_all(piece.data(), got, Clock::now() + limits.write_deadline)) return false;
    left -= got;
    sent += got;
  }
  return true;
}

}  // namespace

// Returns -1 on timeout, stop or a failed wait, otherwise what receive_some gives. It waits in
// slices of at most 500 ms, so a raised stop flag is noticed within about half a second even under
// a long deadline.
long PlainStream::read(char* data, std::size_t size, Clock::time_point deadline) {
  for (;;) {
    const auto left = left_until(deadline);
    if (left.count() <= 0 || (stop_ && *stop_)) return -1;
    const auto wait = platform::wait_readable(sock_, std::min(left, milliseconds(500)));
    if (wait == platform::Wait::failed) return -1;
    if (wait == platform::Wait::ready) return platform::receive_some(sock_, data, size);
  }
}

// One deadline covers the whole buffer, however many partial sends it takes. The stop flag is not
// looked at here.
bool PlainStream::write_all(const char* data, std::size_t size, Clock::time_point deadline) {
  while (size > 0) {
    if (platform::wait_writable(sock_, left_until(deadline)) != platform::Wait::ready) return false;
    const long n = platform::send_some(sock_, data, size);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Compares exactly. serve_http stores names in lower case, so `name` must be lower case too. The
// first of several equal names wins, and a missing header looks the same as an empty one.
std::string Request::header(std::string_view name) const {
  for (const auto& [key, value] : headers)
    if (key == name) return value;
  return {};
}

Response Response::json(int status, std::string body) {
  Response r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

namespace {

// One address as X-Forwarded-For or a socket names it: spaces trimmed, "[v6]" and a port
// dropped, lower case, "::ffff:a.b.c.d" as "a.b.c.d"; "" when it is no address.
std::string plain_address(std::string_view text) {
  text = trim(text);
  if (text.starts_with("[")) {
    const auto end = text.find(']');
    // "[::1]:8080" becomes "::1": whatever follows the bracket is dropped.
    if (end == std::string_view::npos) return {};
    text = text.substr(1, end - 1);
  } else if (const auto colon = text.find(':');
             colon != std::string_view::npos && text.find(':', colon + 1) == std::string_view::npos) {
    // Exactly one colon means a port follows; an IPv6 address has at least two and is left whole.
    text = text.substr(0, colon);  // "a.b.c.d:port"
  }
  if (text.empty() || text.size() > 45) return {};
  std::string out = lower(text);
  for (const char c : out)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || c == '.' || c == ':')) return {};
  // Drops the seven characters of "::ffff:", so an IPv4 peer seen through an IPv6 socket equals
  // its plain form in the proxy list.
  if (out.starts_with("::ffff:") && out.find('.') != std::string::npos) out.erase(0, 7);
  return out;
}

}  // namespace

// Finds the client behind the trusted proxies. The header counts only when the peer itself is such
// a proxy, as anyone else could write what they like in it.
std::string client_address(const std::string& peer, const std::string& forwarded_for,
                           const std::vector<std::string>& trusted) {
  std::vector<std::string> proxies;
  for (const auto& t : trusted) proxies.push_back(plain_address(t));
  auto is_proxy = [&](const std::string& address) {
    return std::find(proxies.begin(), proxies.end(), address) != proxies.end();
  };
  if (proxies.empty() || !is_proxy(plain_address(peer))) return peer;
  std::vector<std::string> chain;
  // `<=` lets a trailing comma, or an empty header, yield an empty entry, which the walk below
  // answers with the peer.
  for (std::size_t start = 0; start <= forwarded_for.size();) {
    auto comma = forwarded_for.find(',', start);
    if (comma == std::string::npos) comma = forwarded_for.size();
    chain.push_back(plain_address(std::string_view(forwarded_for).substr(start, comma - start)));
    start = comma + 1;
  }
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    if (it->empty()) return peer;  // a damaged entry: nothing left of it can be believed
    if (!is_proxy(*it)) return *it;
  }
  // Each entry was a trusted proxy, so the leftmost, the farthest away, is taken.
  return chain.empty() || chain.front().empty() ? peer : chain.front();
}

const char* reason_phrase(int status) {
  switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 411: return "Length Required";
    case 413: return "Payload Too Large";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 503: return "Service Unavailable";
    default: return "Unknown";
  }
}

// "%41" becomes "A"; "%zz" and a cut-off "%4" stay as written, and "+" is not turned into a space.
std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      int value = 0;
      auto [ptr, ec] = std::from_chars(text.data() + i + 1, text.data() + i + 3, value, 16);
      if (ec == std::errc() && ptr == text.data() + i + 3) {
        out += static_cast<char>(value);
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

// Returns when the connection is to take no more requests. `admit`, `decorate` and `log` may be
// unset; `handle` and `body_limit` are called unchecked. `stopping` is asked only between
// requests.
void serve_http(Stream& stream, const std::string& remote_ip, bool tls, const HttpHandler& handler,
                const HttpLimits& limits, const std::function<bool()>& stopping) {
  std::string buffer;
  char chunk[16384];
  for (int served = 0; served < limits.max_requests && !stopping(); ++served) {
    // the head: wait for its first byte (idle), then for the blank line (head deadline)
    if (buffer.empty()) {
      // Skipped when the previous read already brought bytes of this request. An idle connection
      // that times out here gets no answer, as it asked nothing.
      const long n = stream.read(chunk, sizeof chunk, Clock::now() + limits.idle);
      if (n <= 0) return;
      buffer.append(chunk, static_cast<std::size_t>(n));
    }
    // Taken after the first byte, so idle time counts neither against the head deadline nor in the
    // logged duration.
    const auto started = Clock::now();
    auto head_deadline = started + limits.head_deadline;
    if (served == 0 && limits.first_head_due != Clock::time_point{})
      head_deadline = std::min(head_deadline, limits.first_head_due);
    std::size_t head_end;
    bool too_large = false;
    for (;;) {
      // Searches from the start each time, so a blank line split across two reads is still found.
      head_end = buffer.find("\r\n\r\n");
      if (head_end != std::string::npos) break;
      if (buffer.size() > limits.max_head_bytes) {
        too_large = true;
        break;
      }
      const long n = stream.read(chunk, sizeof chunk, head_deadline);
      if (n <= 0) {
        if (n < 0) {  // timed out (or failed: then the answer goes nowhere)
          Request r;
          r.remote_ip = remote_ip;
          Response answer = Response::json(408, error_body("request head took too long"));
          std::uint64_t sent = 0;
          send_head_and_body(stream, r, answer, false, limits, sent);
        }
        return;
      }
      buffer.append(chunk, static_cast<std::size_t>(n));
    }
    Request request;
    request.remote_ip = remote_ip;
    request.tls = tls;
    // Answers with "Connection: close"; each caller must return right after it. The log sees the
    // request only as far as it has been parsed.
    auto refuse = [&](int status, std::string_view error) {
      Response answer = Response::json(status, error_body(error));
      if (handler.decorate) handler.decorate(request, answer);
      std::uint64_t sent = 0;
      send_head_and_body(stream, request, answer, false, limits, sent);
      if (handler.log)
        handler.log(request, status, sent,
                    std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - started).count());
    };
    // The second test catches a head that arrived complete in one chunk, where the loop found the
    // blank line before it compared sizes.
    if (too_large || head_end > limits.max_head_bytes) {
      refuse(431, "request head too large");
      return;
    }
    const std::string_view head(buffer.data(), head_end);
    const auto line_end = head.find("\r\n");
    const std::string_view line = head.substr(0, line_end);
    const auto sp1 = line.find(' ');
    const auto sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
    if (sp2 == std::string_view::npos || !line.substr(sp2 + 1).starts_with("HTTP/1.")) {
      refuse(400, "malformed request line");
      return;
    }
    request.method = std::string(line.substr(0, sp1));
    const std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    const bool http10 = line.substr(sp2 + 1) == "HTTP/1.0";
    const auto qmark = target.find('?');
    // Decoded after the split at "?", so an encoded "%3F" stays part of the path. The query is
    // kept undecoded.
    request.path = percent_decode(target.substr(0, qmark));
    if (qmark != std::string_view::npos) request.query = std::string(target.substr(qmark + 1));
    if (request.path.empty() || request.path[0] != '/') {
      refuse(400, "malformed request target");
      return;
    }
    // `head` ends before the blank line, so a request without headers has no line end at all and
    // skips the loop.
    std::size_t pos = line_end == std::string_view::npos ? head.size() : line_end + 2;
    while (pos < head.size()) {
      auto next = head.find("\r\n", pos);
      if (next == std::string_view::npos) next = head.size();
      const std::string_view field = head.substr(pos, next - pos);
      const auto colon = field.find(':');
      if (colon == std::string_view::npos || colon == 0) {
        refuse(400, "malformed header line");
        return;
      }
      request.headers.emplace_back(lower(field.substr(0, colon)),
                                   std::string(trim(field.substr(colon + 1))));
      // Checked after the append: 100 lines pass, the 101st is refused.
      if (request.headers.size() > 100) {
        refuse(431, "too many header lines");
        return;
      }
      pos = next + 2;
    }
    // `head`, `line` and `target` point into the buffer and are invalid from here on; the request
    // holds copies. What remains is body, or the next request.
    buffer.erase(0, head_end + 4);
    if (!limits.trusted_proxies.empty()) {
      // Repeated headers are joined in order of arrival, which keeps the nearest proxy rightmost,
      // as client_address expects.
      std::string forwarded;
      for (const auto& [name, value] : request.headers)
        if (name == "x-forwarded-for") forwarded += (forwarded.empty() ? "" : ",") + value;
      request.remote_ip = client_address(remote_ip, forwarded, limits.trusted_proxies);
    }
    // Without a decoder for chunks, the end of such a body, and so the start of the next request,
    // could not be found.
    if (!request.header("transfer-encoding").empty()) {
      refuse(411, "chunked bodies are not accepted; send Content-Length");
      return;
    }
    std::uint64_t length = 0;
    if (const std::string text = request.header("content-length"); !text.empty()) {
      // The whole text must be a number that fits: "12abc", "-1" and an overflowing value are all
      // refused.
      auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), length);
      if (ec != std::errc() || ptr != text.data() + text.size()) {
        refuse(400, "malformed Content-Length");
        return;
      }
    }
    // Must come before the reserve below, which allocates whatever length the client claims.
    if (length > handler.body_limit(request)) {
      refuse(413, "request body too large");
      return;
    }
    if (handler.admit) {
      if (auto refusal = handler.admit(request, length)) {
        if (handler.decorate) handler.decorate(request, *refusal);
        std::uint64_t sent = 0;
        send_head_and_body(stream, request, *refusal, false, limits, sent);
        if (handler.log)
          handler.log(request, refusal->status, sent,
                      std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - started).count());
        return;  // the body stays unread
      }
    }
    // Sent only after the limit and `admit` have passed, so a refused client is never asked for
    // its body.
    if (length > buffer.size() && lower(request.header("expect")) == "100-continue") {
      const std::string go = "HTTP/1.1 100 Continue\r\n\r\n";
      if (!stream.write_all(go.data(), go.size(), Clock::now() + limits.write_deadline)) return;
    }
    const auto body_started = Clock::now();
    const auto body_deadline = body_started + limits.body_deadline;
    request.body.reserve(static_cast<std::size_t>(length));
    // The buffer may hold more than this body; the surplus stays for the next round.
    const std::size_t from_buffer = std::min<std::size_t>(buffer.size(), length);
    request.body.append(buffer, 0, from_buffer);
    buffer.erase(0, from_buffer);
    while (request.body.size() < length) {
      // Never reads past the body's end, so no byte of a following request lands in it.
      const std::size_t want = std::min<std::size_t>(sizeof chunk, length - request.body.size());
      auto deadline = body_deadline;
      if (limits.body_min_bytes_per_s > 0) {
        // past the grace, the bytes so far must keep up with the minimum rate: the next ones
        // are due when the average would fall below it
        const auto due = body_started + limits.body_grace +
                         milliseconds(request.body.size() * 1000 / limits.body_min_bytes_per_s);
        // With a minimum of 1000 bytes per second, 5000 bytes received put the next read's
        // deadline 5 s after the grace ends, but never beyond the body deadline.
        deadline = std::min(deadline, std::chrono::time_point_cast<Clock::duration>(due));
      }
      const long n = stream.read(chunk, want, deadline);
      if (n <= 0) {
        if (n < 0) refuse(408, "request body took too long");
        return;
      }
      request.body.append(chunk, static_cast<std::size_t>(n));
    }
    Response response;
    try {
      response = handler.handle(request);
    } catch (const std::exception&) {
      // The body has been read in full by now, so the connection can go on after a 500.
      response = Response::json(500, error_body("internal error"));
    }
    if (handler.decorate) handler.decorate(request, response);
    // The last request allowed is told "close": with max_requests 100, `served` is 99 and 100 <
    // 100 fails. HTTP/1.0 clients get one answer per connection.
    const bool keep_alive = !http10 && lower(request.header("connection")) != "close" &&
                            served + 1 < limits.max_requests;
    std::uint64_t sent = 0;
    const bool ok = send_head_and_body(stream, request, response, keep_alive, limits, sent);
    if (handler.log)
      handler.log(request, response.status, sent,
                  std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - started).count());
    if (!ok || !keep_alive) return;
  }
}

}  // namespace lumetra::master
