/*
 * Streams files from the web to disk, checks them, and finds programs in folder trees. _download
 * lets publish_progress fill the job record during the transfer, then turns away failed transfers
 * and web pages, and last calls verify_digest when the caller passed a digest. Each of these
 * refusals deletes the file before it throws, so a rejected download does not stay behind under
 * the target name. _find_exe works apart from this and uses name_matches on each regular file it
 * meets.
 */
#include "lumetra/downloader/fetch.hpp"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <vector>

#include <nlohmann/json.hpp>

#include "lumetra/downloader/job.hpp"
#include "lumetra/downloader/packages.hpp"
#include "lumetra/services/services.hpp"
#include "util/crypto.hpp"
#include "util/utf8_text.hpp"

namespace lumetra::downloader {

namespace fs = std::filesystem;

namespace {

bool name_matches(std::string name, std::string pattern) {
  if (packages().names_ignore_case) {
    name = util::lower_ascii(name);
    pattern = util::lower_ascii(pattern);
  }
  const auto star = pattern.find('*');
  if (star == std::string::npos) return name == pattern;
  // Both views point into pattern, so it must not change after this line. The length test below
  // keeps head and tail from sharing characters: "ab*ba" does not match "aba", as 2 + 2 exceeds 3.
  // A second '*' falls into tail and stands for itself.
  const std::string_view head(pattern.data(), star), tail(pattern.data() + star + 1);
  return name.size() >= head.size() + tail.size() && name.starts_with(head) && name.ends_with(tail);
}

// A total of 0 means the size is unknown, so no percentage is given. For 5242880 of 20971520 bytes
// the text ends in "5/20 MB" and pct is 25.
void publish_progress(const std::string& label, std::uint64_t received, std::uint64_t total) {
  const std::string got = std::to_string(received / MEGABYTE);
  if (total > 0)
    _set({.message = label + "  " + got + "/" + std::to_string(total / MEGABYTE) + " MB", .pct = static_cast<int>(received * 100 / total)});
  else
    _set({.message = label + "  " + got + " MB"});
}

}  // namespace

util::http::Options request_options(double timeout_s) {
  util::http::Options options;
  options.timeout_s = timeout_s;
  options.headers = {{"User-Agent", services::USER_AGENT}};
  return options;
}

fs::path _download(const std::string& url, const fs::path& target, const std::string& label,
                   const std::string& digest) {
  fs::create_directories(target.parent_path());
  const auto result = util::http::download(
      url, target,
      [&label](std::uint64_t received, std::uint64_t total) {
        publish_progress(label, received, total);
        return true;
      },
      request_options(60), DOWNLOAD_CHUNK);
  const std::string name = target.filename().string();
  if (!result.ok) {
    std::error_code ec;
    fs::remove(target, ec);
    throw std::runtime_error("download of " + name + " failed: " +
                             (result.error.empty() ? "no answer" : result.error));
  }
  // an error page sent with status 200 is no archive and no program
  if (util::lower_ascii(result.header("Content-Type")).starts_with("text/html")) {
    std::error_code ec;
    fs::remove(target, ec);
    throw std::runtime_error("download of " + name +
                             " failed: the server sent a web page instead of the file");
  }
  if (!digest.empty()) verify_digest(target, digest);
  return target;
}

std::string sha256_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return {};
  util::crypto::Sha256Stream digest;
  std::vector<char> buffer(DOWNLOAD_CHUNK);
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    // The last read usually comes up short and sets the fail state, yet its bytes still count;
    // gcount tells how many there are.
    if (in.gcount() > 0) digest.update({buffer.data(), static_cast<std::size_t>(in.gcount())});
  }
  if (in.bad()) return {};
  const auto md = digest.finish();
  const std::size_t size = md.size();
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < size; ++i) {
    // The high half of the byte comes first: 0x3c gives "3c".
    out += hex[md[i] >> 4];
    out += hex[md[i] & 15];
  }
  return out;
}

void verify_digest(const fs::path& file, std::string_view digest) {
  const auto colon = digest.find(':');
  if (colon == std::string_view::npos || util::lower_ascii(digest.substr(0, colon)) != "sha256") return;
  const std::string expected = util::lower_ascii(digest.substr(colon + 1));
  // An unreadable file yields an empty string, which equals no hexadecimal digest, so it is
  // treated like a file that differs.
  if (sha256_file(file) == expected) return;
  std::error_code ec;
  fs::remove(file, ec);
  throw std::runtime_error(file.filename().string() +
                           " failed verification: its SHA-256 does not match the published digest");
}

std::optional<fs::path> _find_exe(const fs::path& root, std::string_view name) {
  std::error_code ec;
  std::vector<fs::path> folders;
  for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    // Links to folders are not followed, so a link back to a parent cannot make the search
    // endless. Folders wait in the list until this folder's own entries have been tried.
    if (it->is_directory(type_ec) && !it->is_symlink(type_ec)) {
      folders.push_back(it->path());
    } else if (it->is_regular_file(type_ec) &&
               name_matches(it->path().filename().string(), std::string(name))) {
      return it->path();
    }
  }
  for (const auto& folder : folders)
    if (auto found = _find_exe(folder, name)) return found;
  return std::nullopt;
}

}  // namespace lumetra::downloader
