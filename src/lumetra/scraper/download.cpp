#include "lumetra/scraper/download.hpp"

#include "lumetra/scraper/listing.hpp"
#include "lumetra/services/services.hpp"
#include "platform/files.hpp"
#include "util/fs.hpp"
#include "util/http_client.hpp"

namespace lumetra::scraper {

bool _is_image(std::string_view data) {
  return data.starts_with("\x89PNG") || data.starts_with("\xFF\xD8") ||
         data.starts_with("GIF87a") || data.starts_with("GIF89a");
}

bool _is_whole_image(std::string_view data) {
  // an answer cut short by the server still starts with a signature; its end tells
  const auto tail = data.substr(data.size() > 32 ? data.size() - 32 : 0);
  if (data.starts_with("\x89PNG"))
    return data.size() >= 12 && data.substr(data.size() - 8, 4) == "IEND";
  if (data.starts_with("\xFF\xD8")) return tail.find("\xFF\xD9") != std::string_view::npos;
  if (data.starts_with("GIF8")) return tail.find('\x3B') != std::string_view::npos;
  return false;
}

Download _download_art(const std::string& url, const std::filesystem::path& dest) {
  util::http::Options options;
  options.timeout_s = services::timeout(IMAGE_TIMEOUT_S);
  options.headers = {{"User-Agent", services::SCRAPER_USER_AGENT}};
  auto answer = util::http::get(url, options);
  if (answer.status == 0) return Download::unreachable;
  // a cut transfer is a transport error; an image the server itself cut short is refused too
  if (!answer.ok || answer.status != 200 || !_is_image(answer.body)) return Download::missing;
  if (!_is_whole_image(answer.body)) return Download::missing;
  return platform::atomic_write(dest, answer.body) ? Download::saved : Download::missing;
}

bool _try_download(const std::string& url, const std::filesystem::path& dest) {
  return _download_art(url, dest) == Download::saved;
}

}  // namespace lumetra::scraper
