/*
 * Saves screenshots and clips that arrive as data URLs, lists what is on disk as JSON, and removes
 * single files by the address the listing gave them. Both savers take the same path: decode the
 * payload, turn the title into a folder name, create that folder and write the file under a name
 * made from the clock. The listing walks the folders anew on each call, so there is no index to
 * keep in step with the disk. Deletion maps the address prefix back to a root, resolves the path
 * on disk and checks where it ended up before removing anything.
 */
#include "lumetra/media/media.hpp"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

#include <nlohmann/json.hpp>

#include "lumetra/config/config.hpp"
#include "platform/clock.hpp"
#include "platform/files.hpp"
#include "util/base64.hpp"
#include "util/paths.hpp"
#include "util/utf8_text.hpp"

namespace lumetra::media {
namespace fs = std::filesystem;

namespace {

Json failure(std::string text) { return Json{{"ok", false}, {"error", std::move(text)}}; }

// "YYYYMMDD-HHMMSS" of a moment in local time.
std::string local_stamp(std::time_t seconds) {
  const auto fields = platform::local_fields(seconds);
  // The fallback has the same width as a real stamp, so file names keep their shape.
  if (!fields) return "00000000-000000";
  char text[32];
  std::snprintf(text, sizeof text, "%04d%02d%02d-%02d%02d%02d", fields->tm_year + 1900,
                fields->tm_mon + 1, fields->tm_mday, fields->tm_hour, fields->tm_min,
                fields->tm_sec);
  return text;
}

// The Base64 payload after the first ","; nullopt without a "," or when it does not decode.
std::optional<std::string> payload(std::string_view data_url) {
  // What stands before the comma is skipped unread: "data:image/png;base64,iVBO" hands "iVBO" to
  // the decoder.
  const auto comma = data_url.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  return util::base64_decode(data_url.substr(comma + 1));
}

// The time is kept beside the record so that sorting compares integers instead of looking inside
// the JSON.
struct Item {
  Json record;
  std::int64_t ts = 0;
};

// The suffix must be given in lower case, because only the tail of the name is lowered. The size
// test comes first, since a shorter name would make the substr offset wrap around.
bool ends_with_ci(const std::string& name, std::string_view suffix) {
  return name.size() >= suffix.size() &&
         util::lower_ascii(std::string_view(name).substr(name.size() - suffix.size())) == suffix;
}

// Sorted entries of a folder: links are neither followed nor listed, so a link placed in a
// media folder cannot bring outside files into the gallery.
std::vector<fs::directory_entry> entries(const fs::path& folder, bool folders) {
  std::vector<fs::directory_entry> found;
  std::error_code ec;
  // A folder that is missing or unreadable gives an empty list, and an error midway ends the walk
  // with the entries found so far.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code kind;
    const auto status = it->symlink_status(kind);
    if (kind) continue;
    if (folders ? fs::is_directory(status) : fs::is_regular_file(status)) found.push_back(*it);
  }
  // Directory order is unspecified. Sorting here makes the result repeatable, and the stable sort
  // in list_media keeps this order among files of the same second.
  std::sort(found.begin(), found.end(),
            [](const auto& a, const auto& b) { return a.path().filename() < b.path().filename(); });
  return found;
}

// Looks exactly two levels deep, root/game/file; files lying directly in the root or deeper down
// are not listed.
void collect(std::vector<Item>& items, const fs::path& root, const char* type,
             const std::string& url_prefix, bool any_case, std::string_view suffix) {
  for (const auto& game : entries(root, true)) {
    const std::string folder = game.path().filename().string();
    for (const auto& file : entries(game.path(), false)) {
      const std::string name = file.path().filename().string();
      // With any_case "A.WEBM" counts as a clip; without it "A.PNG" is passed over.
      if (any_case ? !ends_with_ci(name, suffix) : !name.ends_with(suffix)) continue;
      const auto identity = platform::identity_of(file.path());
      // A file can vanish between the folder walk and this query; it is then left out.
      if (!identity) continue;
      Item item;
      item.ts = identity->modified_ns / 1000000000;
      // The address is the URL prefix plus the plain folder and file name, which delete_media
      // takes apart again by cutting off that prefix.
      item.record = Json{{"type", type},
                         {"game", folder},
                         {"name", name},
                         {"url", url_prefix + folder + "/" + name},
                         {"ts", item.ts},
                         {"size", identity->size}};
      items.push_back(std::move(item));
    }
  }
}

// Whether path is root or lies below it, judged by whole components.
bool within(const fs::path& path, const fs::path& root) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (r->empty() && std::next(r) == root.end()) break;  // a trailing separator
    if (p == path.end() || *p != *r) return false;
  }
  return true;
}

}  // namespace

fs::path screenshots_root() { return config::data_dir() / "screenshots"; }
fs::path media_root() { return config::data_dir() / "media"; }

// "Zelda: Oracle/Ages" becomes "Zelda OracleAges". Bytes outside ASCII are dropped too, so
// different titles can share a folder.
std::string _safe_game(std::string_view title) {
  std::string kept;
  for (unsigned char c : title.empty() ? std::string_view("Unknown") : title) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ' ' ||
        c == '.' || c == '_' || c == '-')
      kept += static_cast<char>(c);
  }
  const auto first = kept.find_first_not_of(' ');
  if (first == std::string::npos) return "Unknown";
  kept = kept.substr(first, kept.find_last_not_of(' ') - first + 1);
  // "." and ".." would name the root itself or its parent instead of a folder inside it.
  if (kept.find_first_not_of('.') == std::string::npos) return "Unknown";
  return kept;
}

std::string screenshot_file_name() {
  // One clock reading supplies both the seconds and the milliseconds, so the two parts belong to
  // the same moment.
  const std::int64_t ns = platform::wall_clock_ns();
  char ms[8];
  // For 1700000000123456789 ns this gives 1700000000123 % 1000 = 123; a value of 7 is padded to
  // "007".
  std::snprintf(ms, sizeof ms, "%03d", static_cast<int>((ns / 1000000) % 1000));
  return local_stamp(static_cast<std::time_t>(ns / 1000000000)) + "-" + ms + ".png";
}

std::string clip_file_name() {
  return local_stamp(static_cast<std::time_t>(platform::wall_clock_ns() / 1000000000)) + ".webm";
}

bool _save_screenshot(std::string_view data_url, const std::string& title) {
  const auto bytes = payload(data_url);
  if (!bytes) return false;
  const fs::path folder = screenshots_root() / _safe_game(title);
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return false;
  return platform::atomic_write(folder / screenshot_file_name(), *bytes);
}

Outcome save_clip(std::string_view data_url, const std::string& title) {
  // payload() returns nullopt both for a missing comma and for bad Base64, so the comma is tested
  // here to tell the two errors apart.
  if (data_url.find(',') == std::string_view::npos) return {400, failure("no clip data")};
  const auto bytes = payload(data_url);
  if (!bytes) return {400, failure("bad clip data")};
  const std::string game = _safe_game(title);
  const fs::path folder = media_root() / "clips" / game;
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return {500, failure(ec.message())};
  const std::string name = clip_file_name();
  std::string error;
  if (!platform::atomic_write(folder / name, *bytes, &error))
    return {500, failure(error.empty() ? "could not write the clip" : error)};
  // "game" echoes the title as it was sent, while the address uses the cleaned folder name;
  // list_media reports the folder name instead.
  return {200, Json{{"ok", true},
                    {"url", "/media/clips/" + game + "/" + name},
                    {"game", title},
                    {"name", name}}};
}

Json list_media() {
  std::vector<Item> items;
  collect(items, media_root() / "clips", "clip", "/media/clips/", true, ".webm");
  collect(items, screenshots_root(), "shot", "/screenshots/", false, ".png");
  // Clips are collected first and the sort is stable, so a clip precedes a screenshot of the same
  // second.
  std::stable_sort(items.begin(), items.end(),
                   [](const Item& a, const Item& b) { return a.ts > b.ts; });
  Json list = Json::array();
  for (auto& item : items) list.push_back(std::move(item.record));
  return Json{{"media", std::move(list)}};
}

Outcome delete_media(std::string_view url) {
  fs::path root;
  std::string_view rest;
  if (url.starts_with("/media/")) {
    root = media_root();
    rest = url.substr(7);
  } else if (url.starts_with("/screenshots/")) {
    root = screenshots_root();
    rest = url.substr(13);
  } else {
    return {400, failure("bad path")};
  }
  for (unsigned char c : rest)
    if (c < 0x20 || c == 0x7F) return {400, failure("bad path")};

  std::error_code ec;
  // Resolves ".." and links while still accepting a file that no longer exists. If rest begins
  // with "/", the join drops the root altogether; the containment check below catches that as
  // well.
  const fs::path target = fs::weakly_canonical(root / util::u8path(std::string(rest)), ec);
  if (ec) return {400, failure("path escapes media dir")};
  bool inside = false;
  // The roots are resolved too, because the data directory may itself be reached through a link
  // and the resolved target would then not match the unresolved root.
  for (const fs::path& each : {media_root(), screenshots_root()}) {
    std::error_code root_ec;
    const fs::path resolved = fs::weakly_canonical(each, root_ec);
    if (!root_ec && within(target, resolved)) inside = true;
  }
  if (!inside) return {400, failure("path escapes media dir")};

  const auto status = fs::symlink_status(target, ec);
  // A target that is already gone falls through to 200, so deleting the same address twice
  // succeeds.
  if (!ec && fs::exists(status)) {
    // fs::remove would also delete an empty directory, so directories are turned down first.
    if (fs::is_directory(status))
      return {500, failure(std::make_error_code(std::errc::is_a_directory).message())};
    // A false result without an error means the file disappeared in the meantime, which counts as
    // deleted.
    if (!fs::remove(target, ec) && ec) return {500, failure(ec.message())};
  }
  return {200, Json{{"ok", true}}};
}

}  // namespace lumetra::media
