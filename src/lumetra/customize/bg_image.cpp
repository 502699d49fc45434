#include "lumetra/customize/bg_image.hpp"

#include <chrono>
#include <exception>

#include <nlohmann/json.hpp>

#include "lumetra/config/config.hpp"
#include "util/base64.hpp"
#include "platform/files.hpp"
#include "util/fs.hpp"
#include "util/utf8_text.hpp"

namespace lumetra::customize {
namespace fs = std::filesystem;
namespace {

std::optional<std::string> data_url_bytes(std::string_view data_url) {
  const auto comma = data_url.find(',');
  auto bytes = util::base64_decode(comma == std::string_view::npos ? data_url
                                                                   : data_url.substr(comma + 1));
  if (!bytes || bytes->empty()) return std::nullopt;
  return bytes;
}

void remove_old_images(const fs::path& folder) {
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.rfind("bg_image.", 0) == 0) {
      std::error_code ignored;
      fs::remove(it->path(), ignored);
    }
  }
}

}  // namespace

fs::path media_dir() {
  fs::path dir = config::data_dir() / "cache" / "media";
  fs::create_directories(dir);
  return dir;
}

std::string _img_ext(std::string_view data_url) {
  std::string_view head = data_url.substr(0, data_url.find(','));
  const auto slash = head.find('/');
  if (slash == std::string_view::npos) return "png";
  std::string_view subtype = head.substr(slash + 1);
  subtype = subtype.substr(0, subtype.find(';'));
  const std::string key = util::lower_ascii(subtype);
  if (key == "png") return "png";
  if (key == "jpeg" || key == "jpg") return "jpg";
  if (key == "webp") return "webp";
  if (key == "gif") return "gif";
  if (key == "bmp") return "bmp";
  return "png";
}

std::string set_bg_image(std::string_view data_url) {
  try {
    const auto bytes = data_url_bytes(data_url);
    if (!bytes) return "";
    const fs::path folder = media_dir();
    const std::string name = "bg_image." + _img_ext(data_url);
    remove_old_images(folder);
    if (!platform::atomic_write(folder / name, *bytes)) return "";
    const auto v = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
    config::update(Json{{"bg_image_file", name}, {"bg_image_v", v}});
    return "/api/bg_image?v=" + std::to_string(v);
  } catch (const std::exception&) {
    return "";
  }
}

}  // namespace lumetra::customize
