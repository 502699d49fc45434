/*
 * Answers requests with files from disk. A relative URL path is first resolved below a root, then
 * send_file reads the file's size and time, derives both validators from them, and decides in
 * order between 304, the whole file, 416 and 206. The contents are not read here: the response
 * carries the path, an offset and a length. Callers of send_file that hold an outside path must go
 * through resolve_below or file_response first, since send_file checks no root.
 */
#include "lumetra/server/file_responder.hpp"

#include <cstdio>

#include "lumetra/server/byte_range.hpp"
#include "lumetra/server/http_date.hpp"
#include "platform/files.hpp"
#include "util/paths.hpp"
#include "util/trim.hpp"

namespace lumetra::server {

namespace {

namespace fs = std::filesystem;

// Lexically safe relative path (no "..", backslash or NUL), or nullopt.
std::optional<fs::path> safe_relative(std::string_view relative) {
  // A backslash is a separator on Windows and would slip past the split at "/" below; a NUL would
  // cut the name short in system calls.
  if (relative.find('\\') != std::string_view::npos ||
      relative.find('\0') != std::string_view::npos)
    return std::nullopt;
  fs::path joined;
  while (!relative.empty()) {
    const auto slash = relative.find('/');
    const std::string_view segment = relative.substr(0, slash);
    relative = slash == std::string_view::npos ? std::string_view{} : relative.substr(slash + 1);
    if (segment == "..") return std::nullopt;
    // Empty segments are dropped, so "/a//./b" becomes a/b. A leading slash thus cannot make the
    // result absolute, which would replace the root when the two are joined.
    if (segment.empty() || segment == ".") continue;
    joined /= util::u8path(std::string(segment));
  }
  return joined;
}

// Compares whole components, not characters: /srv/web2 is not within /srv/web, although the text
// begins the same. A path counts as within itself. Both paths must already be canonical.
bool is_within(const fs::path& inner, const fs::path& outer) {
  auto o = outer.begin();
  for (auto i = inner.begin(); o != outer.end(); ++i, ++o)
    if (i == inner.end() || *i != *o) return false;
  return true;
}

struct FileInfo {
  std::uint64_t size = 0;
  std::int64_t mtime_s = 0;
  std::int64_t mtime_ns = 0;
};

std::optional<FileInfo> stat_file(const fs::path& file) {
  const auto id = platform::identity_of(file);
  if (!id || !id->regular) return std::nullopt;
  const std::int64_t ns = id->modified_ns;
  // Rounds down for times before 1970 as well, where division would cut toward zero:
  // -1,500,000,000 ns gives -1 - 1 = -2 seconds.
  const std::int64_t seconds = ns / 1'000'000'000 - (ns % 1'000'000'000 < 0 ? 1 : 0);
  return FileInfo{id->size, seconds, ns};
}

// The tag changes with the file's time in nanoseconds or its size, without hashing the contents.
// Two 16-digit numbers, a hyphen, two quotes and the ending NUL take 36 bytes, so the buffer
// suffices.
std::string etag_of(const FileInfo& info) {
  char text[64];
  std::snprintf(text, sizeof text, "\"%llx-%llx\"", static_cast<unsigned long long>(info.mtime_ns),
                static_cast<unsigned long long>(info.size));
  return text;
}

std::string_view trim(std::string_view text) { return util::trim(text, " \t"); }  // HTTP's white space

// If-None-Match: a list of tags or "*"; weak tags compare by their opaque part.
bool none_match_hits(std::string_view header, std::string_view etag) {
  while (!header.empty()) {
    const auto comma = header.find(',');
    std::string_view tag = trim(header.substr(0, comma));
    header = comma == std::string_view::npos ? std::string_view{} : header.substr(comma + 1);
    // The header W/"a-1", "b-2" is compared as "a-1" and then "b-2"; the quotes belong to the tag,
    // as etag_of writes them too.
    if (tag.starts_with("W/")) tag.remove_prefix(2);
    if (tag == "*" || tag == etag) return true;
  }
  return false;
}

// If-None-Match decides alone when present, even if it does not match; the date is looked at only
// without it, being the coarser test.
bool not_modified(const Request& request, const FileInfo& info, const std::string& etag) {
  const std::string none_match = request.header("If-None-Match");
  if (!none_match.empty()) return none_match_hits(none_match, etag);
  const auto since = parse_http_date(request.header("If-Modified-Since"));
  // Compares whole seconds, since HTTP dates carry no fractions; with nanoseconds a file would
  // look newer than its own Last-Modified. A date that cannot be parsed gives false, so the file
  // is sent.
  return since && info.mtime_s <= *since;
}

// A Range is honoured only when If-Range is absent or still names this version of the file.
bool range_applies(const Request& request, const std::string& etag, const std::string& modified) {
  const std::string if_range = request.header("If-Range");
  // The date must equal our Last-Modified text exactly; a later date does not count. On a mismatch
  // the whole file is sent, so a client cannot join parts of two versions.
  return if_range.empty() || if_range == etag || if_range == modified;
}

}  // namespace

// Works in two stages: the text is checked first, then the path with its links resolved, because a
// link inside the root can point out of it.
Resolved resolve_below(const fs::path& root, std::string_view relative) {
  auto rel = safe_relative(relative);
  if (!rel) return {Lookup::forbidden, {}};
  const fs::path full = root / *rel;
  std::error_code ec;
  // Looks at the entry itself without following a link, so a link with a lost target is not
  // reported missing at this point.
  if (!fs::exists(fs::symlink_status(full, ec))) return {Lookup::missing, {}};
  const fs::path real = fs::weakly_canonical(full, ec);
  fs::path real_root = fs::weakly_canonical(root, ec);
  // A root with a trailing slash ends in an empty component, which would match nothing in
  // is_within.
  if (real_root.filename().empty()) real_root = real_root.parent_path();
  if (ec || !is_within(real, real_root)) return {Lookup::forbidden, {}};
  // Directories and other special files count as missing.
  if (!fs::is_regular_file(real, ec)) return {Lookup::missing, {}};
  return {Lookup::found, real};
}

Response file_response(const fs::path& root, std::string_view relative, const Request& request,
                       const std::string& content_type) {
  const Resolved found = resolve_below(root, relative);
  if (found.status == Lookup::forbidden) return text_response(403, "text/plain; charset=utf-8", "Forbidden");
  if (found.status == Lookup::missing) return text_response(404, "text/plain; charset=utf-8", "Not Found");
  return send_file(found.file, request, content_type);
}

Response send_file(const fs::path& file, const Request& request, std::string content_type) {
  const auto info = stat_file(file);
  if (!info) return text_response(404, "text/plain; charset=utf-8", "Not Found");
  const std::string etag = etag_of(*info);
  const std::string modified = format_http_date(info->mtime_s);

  Response response;
  response.headers = {{"Last-Modified", modified}, {"ETag", etag}, {"Accept-Ranges", "bytes"}};
  // A 304 keeps the validators but gets no file or content type, so this comes before those are
  // filled in.
  if (not_modified(request, *info, etag)) {
    response.status = 304;
    return response;
  }
  // A type given by the caller wins over the extension.
  response.content_type = content_type.empty() ? content_type_for(file) : std::move(content_type);
  response.file = file;
  response.file_length = info->size;

  const std::string range_header = request.header("Range");
  if (range_header.empty() || !range_applies(request, etag, modified)) return response;
  ByteRange range;
  switch (parse_byte_range(range_header, info->size, range)) {
    case RangeKind::none:
      return response;
    case RangeKind::unsatisfiable:
      response.status = 416;
      response.file.clear();
      response.file_length = 0;
      response.content_type.clear();
      response.headers.emplace_back("Content-Range", "bytes */" + std::to_string(info->size));
      return response;
    case RangeKind::satisfiable:
      response.status = 206;
      response.file_offset = range.first;
      // Both ends are inclusive, hence the + 1: 0 to 499 is 500 bytes.
      response.file_length = range.last - range.first + 1;
      response.headers.emplace_back("Content-Range", "bytes " + std::to_string(range.first) + "-" +
                                                         std::to_string(range.last) + "/" +
                                                         std::to_string(info->size));
      return response;
  }
  return response;
}

}  // namespace lumetra::server
