/*
 * Serves emoji pictures from a folder on disk, filling it from a CDN on demand. A request's code
 * is validated, looked up on disk, then in the set of failed codes, and only then downloaded under
 * that code's own lock. The failed codes and the locks are shared by all requests and live as long
 * as the process, while the pictures outlast it.
 */
#include "lumetra/server/emoji.hpp"

#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "lumetra/config/config.hpp"
#include "lumetra/server/file_responder.hpp"
#include "platform/files.hpp"
#include "util/fs.hpp"
#include "util/http_client.hpp"
#include "lumetra/services/services.hpp"

namespace lumetra::server {

namespace {

// Codes whose download failed in this run; they answer 404 until the next start.
struct MissingSet {
  std::mutex mutex;
  std::set<std::string, std::less<>> codes;

  bool contains(std::string_view code) {
    std::lock_guard lock(mutex);
    return codes.find(code) != codes.end();
  }
  void add(std::string_view code) {
    std::lock_guard lock(mutex);
    // The set owns a copy, since the view may point into a request that is gone later.
    codes.emplace(code);
  }
};

MissingSet& missing() {
  static MissingSet set;
  return set;
}

// One mutex per code, so concurrent requests for one code wait for a single download.
std::mutex& code_lock(std::string_view code) {
  static std::mutex guard;
  static std::map<std::string, std::unique_ptr<std::mutex>, std::less<>> locks;
  std::lock_guard lock(guard);
  // Entries are never erased, so the returned reference stays valid after guard is released. The
  // guard covers only the lookup, not the download, so different codes do not wait for each other.
  auto it = locks.find(code);
  if (it == locks.end()) it = locks.emplace(std::string(code), std::make_unique<std::mutex>()).first;
  return *it->second;
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

Response not_found_cors() {
  Response response = text_response(404);
  response.headers.emplace_back("Access-Control-Allow-Origin", "*");
  return response;
}

bool download(std::string_view code, const std::filesystem::path& target) {
  util::http::Options options;
  options.timeout_s = 6.0;
  options.headers = {{"User-Agent", services::EMOJI_USER_AGENT}};
  auto result = util::http::get(emoji_base_url() + std::string(code) + ".svg", options);
  // Nothing is written unless the fetch succeeded, because emoji_svg takes the file's mere
  // existence as a cache hit.
  return result.ok && platform::atomic_write(target, result.body);
}

}  // namespace

std::string emoji_base_url() {
  std::string base = util::env_or("LUMETRA_EMOJI_URL",
                                  "https://cdn.jsdelivr.net/gh/jdecked/twemoji@15.1.0/assets/svg/");
  if (!base.ends_with('/')) base += '/';
  return base;
}

bool valid_emoji_code(std::string_view code) {
  // True while the current group has at least one digit. "1f468-200d" ends with it true; "1f468-"
  // ends with it false, and "-200d" or "a--b" fails at the hyphen.
  bool group_open = false;
  for (char c : code) {
    if (is_hex(c)) {
      group_open = true;
    } else if (c == '-' && group_open) {
      group_open = false;
    } else {
      return false;
    }
  }
  return group_open;
}

Response emoji_svg(std::string_view code, const Request& request) {
  // Must come before the code is put into a file name and a URL: what passes holds only digits, a
  // to f and hyphens, so no slash or dot can change the path.
  if (!valid_emoji_code(code)) return text_response(404);
  const auto folder = config::data_dir() / "cache" / "emoji";
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  const auto file = folder / (std::string(code) + ".svg");

  if (!std::filesystem::exists(file, ec)) {
    if (missing().contains(code)) return not_found_cors();
    std::lock_guard lock(code_lock(code));
    // Checked again under the lock, since a request that waited may find the file already fetched
    // by the one before it.
    if (!std::filesystem::exists(file, ec) && !download(code, file)) {
      missing().add(code);
      return not_found_cors();
    }
  }
  Response response = send_file(file, request, "image/svg+xml");
  response.headers.emplace_back("Cache-Control", "public, max-age=31536000, immutable");
  return response;
}

}  // namespace lumetra::server
