/*
 * Keeps the home screen's background as a file in the media folder, with its name and stamp in the
 * configuration. set_bg_image decodes the picture, writes it, clears files left under other
 * extensions and then records the new name. bg_image_path goes the other way, from the recorded
 * name to an existing file, through stored_media_file. externalize_theme_bg uses set_bg_image to
 * replace a picture embedded in the theme with its address.
 */
#include "lumetra/customize/bg_image.hpp"

#include <chrono>
#include <cstdio>
#include <exception>
#include <mutex>

#include <nlohmann/json.hpp>

#include "lumetra/config/config.hpp"
#include "lumetra/customize/sources.hpp"
#include "platform/files.hpp"
#include "util/json_access.hpp"

namespace lumetra::customize {
namespace fs = std::filesystem;

namespace {

// A name stored in the configuration names a file only when it has no folder part.
bool plain_file_name(std::string_view name) {
  // "." and ".." hold no separator, yet they would resolve to folders, so they are refused by
  // name.
  if (name.empty() || name == "." || name == "..") return false;
  for (char c : name)
    if (c == '/' || c == '\\' || c == '\0' || c == ':') return false;
  return true;
}

}  // namespace

// Throws when the folder cannot be created; set_bg_image turns that into its "" answer.
fs::path media_dir() {
  fs::path dir = config::data_dir() / "cache" / "media";
  fs::create_directories(dir);
  return dir;
}

long long now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

void remove_stem_files(const fs::path& folder, std::string_view stem, std::string_view keep) {
  // The dot belongs to the prefix so that "bg_image" matches "bg_image.jpg" but not
  // "bg_image2.jpg".
  const std::string prefix = std::string(stem) + ".";
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.rfind(prefix, 0) == 0 && name != keep) {
      std::error_code ignored;
      fs::remove(it->path(), ignored);
    }
  }
}

std::optional<fs::path> stored_media_file(const char* key) {
  const auto cfg = config::load_shared();
  const std::string name = util::text_member(*cfg, key);
  if (!plain_file_name(name)) return std::nullopt;
  const fs::path path = media_dir() / name;
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return std::nullopt;
  return path;
}

// Goes by the label in the URL, not by the bytes: "image/svg+xml" has the subtype "svg+xml", which
// is not listed, and so becomes "png".
std::string _img_ext(std::string_view data_url) {
  const std::string key = data_url_subtype(data_url);
  if (key == "png") return "png";
  if (key == "jpeg" || key == "jpg") return "jpg";
  if (key == "webp") return "webp";
  if (key == "gif") return "gif";
  if (key == "bmp") return "bmp";
  return "png";
}

std::string set_bg_image(std::string_view data_url) {
  try {
    auto bytes = decode_data_url(data_url);
    if (!bytes || bytes->empty()) return "";
    const fs::path folder = media_dir();
    const std::string name = "bg_image." + _img_ext(data_url);
    // the earlier picture goes only once the new one is stored
    if (!platform::atomic_write(folder / name, *bytes)) return "";
    remove_stem_files(folder, "bg_image", name);
    const long long v = now_seconds();
    // Both keys go in one update, so no reader of the configuration sees the new name with the old
    // stamp.
    config::update(Json{{"bg_image_file", name}, {"bg_image_v", v}});
    return "/api/bg_image?v=" + std::to_string(v);
  } catch (const std::exception&) {
    return "";
  }
}

std::optional<fs::path> bg_image_path() { return stored_media_file("bg_image_file"); }

bool externalize_theme_bg() {
  // Held from the first load to the save, so no other change made under this lock is overwritten.
  // set_bg_image locks it again through config::update, which works because the mutex is
  // recursive.
  std::lock_guard lock(config::mutex());
  const Json cfg = config::load();
  const Json& theme = util::member(cfg, "theme");
  const Json& inline_image = util::member(theme, "bgImage");
  // After a successful move the value starts with "/api/", so a later call stops here.
  if (!inline_image.is_string() ||
      inline_image.get_ref<const std::string&>().rfind("data:", 0) != 0)
    return false;
  const std::string address = set_bg_image(inline_image.get_ref<const std::string&>());
  if (address.empty()) {
    // keeping the inline picture beats a theme without one; the move is tried again next start
    std::fputs("could not move the background picture out of config.json; kept inline\n",
               stderr);
    return false;
  }
  // Saving cfg instead would drop the file name and stamp just recorded.
  Json fresh = config::load();  // with the keys set_bg_image wrote
  // Copied whole, so the theme's other settings survive the change of bgImage.
  Json changed = theme;
  changed["bgImage"] = address;
  fresh["theme"] = std::move(changed);
  config::save(fresh);
  return true;
}

}  // namespace lumetra::customize
