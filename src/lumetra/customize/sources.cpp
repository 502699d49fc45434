/*
 * Turns a web address or a data URL into bytes and tells what kind of data they are.
 * download_bytes goes through a scratch file that it reads back and deletes, while decode_data_url
 * works in memory. _fetch_bytes picks one of the two and drops the error text, so a caller that
 * wants to show a reason uses download_bytes itself. data_url_subtype goes by the label and
 * _is_image by the leading bytes.
 */
#include "lumetra/customize/sources.hpp"

#include <atomic>

#include "lumetra/services/services.hpp"
#include "platform/files.hpp"
#include "util/base64.hpp"
#include "util/fs.hpp"
#include "util/http_client.hpp"
#include "util/utf8_text.hpp"

namespace lumetra::customize {
namespace fs = std::filesystem;

namespace {

constexpr double kTimeoutS = 20.0;

// A scratch name no other download in this process uses at the same time.
fs::path scratch_file(const fs::path& dir) {
  // Atomic, so parallel downloads get different numbers; the process id in the name separates
  // processes that share the folder.
  static std::atomic<unsigned> counter{0};
  return dir / (".download." + std::to_string(platform::current_pid()) + "." +
                std::to_string(counter++) + ".tmp");
}

struct TooLarge {};

}  // namespace

bool is_web_url(std::string_view url) {
  const std::string head = util::lower_ascii(url.substr(0, 8));
  return head.rfind("http://", 0) == 0 || head.rfind("https://", 0) == 0;
}

Fetched download_bytes(const std::string& url, const fs::path& scratch_dir,
                       std::size_t max_bytes) {
  if (!is_web_url(url)) return {std::nullopt, "only http and https addresses are allowed"};
  std::error_code ec;
  fs::create_directories(scratch_dir, ec);
  const fs::path scratch = scratch_file(scratch_dir);
  util::http::Options options;
  options.timeout_s = kTimeoutS;
  options.headers = {{"User-Agent", services::BROWSER_USER_AGENT}};
  bool too_large = false;
  // A transfer of exactly max_bytes passes. Testing total can refuse a file before its body has
  // arrived, and done covers a size that was not announced.
  const auto progress = [&](std::uint64_t done, std::uint64_t total) {
    if (done > max_bytes || total > max_bytes) too_large = true;
    return !too_large;
  };
  const auto result = util::http::download(url, scratch, progress, options);
  Fetched fetched;
  // Tested before result.ok, so that a transfer stopped for its size is reported as such. The
  // default cap gives 67108864 / 1048576 = 64 MiB.
  if (too_large) {
    fetched.error = "larger than " + std::to_string(max_bytes / 1048576) + " MiB";
  } else if (!result.ok) {
    fetched.error = result.error.empty() ? "download failed" : result.error;
  } else {
    fetched.bytes = util::read_file(scratch);
    if (!fetched.bytes) fetched.error = "download failed";
  }
  // Reached after success and failure alike; an error in removing the file does not change the
  // result.
  fs::remove(scratch, ec);
  return fetched;
}

std::optional<std::string> decode_data_url(std::string_view data_url) {
  const auto comma = data_url.find(',');
  return util::base64_decode(comma == std::string_view::npos ? data_url
                                                             : data_url.substr(comma + 1));
}

std::optional<std::string> _fetch_bytes(const std::string& url, std::string_view data_url,
                                        const fs::path& scratch_dir) {
  std::optional<std::string> bytes;
  if (!url.empty())
    bytes = download_bytes(url, scratch_dir).bytes;
  else if (!data_url.empty())
    bytes = decode_data_url(data_url);
  // Lets callers test for presence alone. A url that fails is not followed by a try of data_url.
  if (bytes && bytes->empty()) bytes.reset();
  return bytes;
}

std::string data_url_subtype(std::string_view data_url) {
  // Cut at the comma first, because Base64 text may itself contain "/".
  // "data:image/PNG;base64,AAAA" becomes "data:image/PNG;base64", then "PNG;base64", then "png".
  const std::string_view head = data_url.substr(0, data_url.find(','));
  const auto slash = head.find('/');
  if (slash == std::string_view::npos) return "";
  std::string_view subtype = head.substr(slash + 1);
  return util::lower_ascii(subtype.substr(0, subtype.find(';')));
}

bool _is_image(std::string_view data) {
  return data.starts_with("\x89PNG") || data.starts_with("\xFF\xD8") ||
         data.starts_with("GIF87a") || data.starts_with("GIF89a") || data.starts_with("RIFF");
}

}  // namespace lumetra::customize
