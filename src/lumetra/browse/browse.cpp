/*
 * Lists folders, offers starting places and reads chosen media for the interface. A typed path
 * goes through _absolute first, in list_folder, remember and read_media alike, so the rest of each
 * works on a normalised absolute path. Ordinary failures come back as a text for the user, in
 * view.error or error. The recent places live in the configuration: remember writes them there and
 * places reads them back, leaving out folders that are gone.
 */
#include "lumetra/browse/browse.hpp"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>

#include <nlohmann/json.hpp>

#include "lumetra/config/config.hpp"
#include "platform/files.hpp"
#include "platform/places.hpp"
#include "util/base64.hpp"
#include "util/utf8_text.hpp"

namespace lumetra::browse {
namespace fs = std::filesystem;

namespace {

// Dropping invalid bytes shortens the text, so an equal size means it was valid throughout. places
// puts such texts into JSON, which must be UTF-8.
bool is_utf8(std::string_view text) { return util::drop_invalid_utf8(text).size() == text.size(); }

std::string extension_of(std::string_view name) {
  const auto dot = name.find_last_of('.');
  // A leading dot marks a hidden name, not an extension: ".png" gives "", "a.PNG" gives "png".
  if (dot == std::string_view::npos || dot == 0) return {};
  return util::lower_ascii(name.substr(dot + 1));
}

bool is_folder(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

const char* media_type(std::string_view ext) {
  static constexpr std::pair<std::string_view, const char*> kTypes[] = {
      {"png", "image/png"},   {"jpg", "image/jpeg"}, {"jpeg", "image/jpeg"}, {"gif", "image/gif"},
      {"webp", "image/webp"}, {"bmp", "image/bmp"},  {"mp3", "audio/mpeg"},  {"ogg", "audio/ogg"},
      {"oga", "audio/ogg"},   {"opus", "audio/ogg"}, {"wav", "audio/wav"},   {"flac", "audio/flac"},
      {"m4a", "audio/mp4"},   {"aac", "audio/aac"}};
  for (const auto& [e, type] : kTypes)
    if (e == ext) return type;
  return nullptr;
}

}  // namespace

std::optional<std::string> _absolute(std::string_view typed) {
  std::string text(typed);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
  const auto first = text.find_first_not_of(" \t");
  text = first == std::string::npos ? std::string() : text.substr(first);
  if (text.empty()) return std::nullopt;
  fs::path path;
  if (text == "~" || text.starts_with("~/")) {
    const fs::path home = platform::home_folder();
    if (home.empty()) return std::nullopt;
    // "~/Music" loses its first two characters, since joining "/Music" to home would replace home;
    // "~" and "~/" give home itself.
    path = text.size() > 2 ? home / text.substr(2) : home;
  } else {
    path = fs::path(text);
  }
  if (!path.is_absolute()) return std::nullopt;
  path = path.lexically_normal();
  // lexically_normal keeps a trailing separator, as in "/a/b/", which shows as an empty file name;
  // parent_path then gives "/a/b". The root has no file name either and must stay as it is.
  if (!path.has_filename() && path != path.root_path()) path = path.parent_path();
  return path.string();
}

bool _natural_less(std::string_view a, std::string_view b) {
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    const auto ca = static_cast<unsigned char>(a[i]);
    const auto cb = static_cast<unsigned char>(b[j]);
    if (std::isdigit(ca) && std::isdigit(cb)) {
      // compare the numbers by value: skip leading zeros, then longer is larger
      std::size_t ia = i, jb = j;
      while (ia < a.size() && a[ia] == '0') ++ia;
      while (jb < b.size() && b[jb] == '0') ++jb;
      std::size_t ea = ia, eb = jb;
      while (ea < a.size() && std::isdigit(static_cast<unsigned char>(a[ea]))) ++ea;
      while (eb < b.size() && std::isdigit(static_cast<unsigned char>(b[eb]))) ++eb;
      // With leading zeros gone, the run with more digits is the larger number: 2 against 10 is
      // one digit against two. Nothing is converted, so long runs cannot overflow.
      if (ea - ia != eb - jb) return ea - ia < eb - jb;
      const int cmp = a.substr(ia, ea - ia).compare(b.substr(jb, eb - jb));
      if (cmp != 0) return cmp < 0;
      // Equal values such as "01" and "1" move each index by its own length, so i and j may differ
      // from here on.
      i = ea;
      j = eb;
      continue;
    }
    const int la = std::tolower(ca), lb = std::tolower(cb);
    if (la != lb) return la < lb;
    ++i;
    ++j;
  }
  // One name is used up: the one with less left comes first, "Disc" before "Disc 2".
  if (a.size() - i != b.size() - j) return a.size() - i < b.size() - j;
  return a < b;  // names equal but for case: a fixed order all the same
}

FolderView list_folder(std::string_view typed, bool with_files, const std::vector<std::string>& extensions) {
  FolderView view;
  const auto absolute = _absolute(typed);
  if (!absolute) {
    view.error = "Type a full path, starting with / or ~";
    return view;
  }
  view.path = *absolute;
  const fs::path folder(view.path);
  std::error_code ec;
  const auto status = fs::status(folder, ec);
  if (ec || !fs::exists(status)) {
    view.error = "There is no folder at " + view.path;
    return view;
  }
  if (!fs::is_directory(status)) {
    view.error = view.path + " is a file, not a folder";
    return view;
  }
  platform::FolderListing listing(view.path);
  if (!listing.is_open()) {
    view.error = "Lumetra may not open " + view.path;
    return view;
  }
  if (folder != folder.root_path()) view.parent = folder.parent_path().string();

  std::string_view name;
  platform::EntryKind kind{};
  while (listing.next(name, kind)) {
    if (name.empty() || name.front() == '.' || !is_utf8(name)) continue;
    // The check comes before the filters below, so truncated says that reading stopped here, not
    // that the next entry would have been listed.
    if (view.entries.size() >= MAX_ENTRIES) {
      view.truncated = true;
      break;
    }
    const fs::path child = folder / std::string(name);
    bool folder_entry = kind == platform::EntryKind::folder;
    // A link's kind says nothing about its target, so it is followed to tell a folder from a file.
    if (kind == platform::EntryKind::link) folder_entry = is_folder(child);
    if (folder_entry) {
      // only what the user may open is offered
      if (platform::FolderListing(child.string()).is_open())
        view.entries.push_back({std::string(name), true, 0});
      continue;
    }
    if (!with_files || (kind != platform::EntryKind::file && kind != platform::EntryKind::link)) continue;
    if (!extensions.empty() &&
        std::find(extensions.begin(), extensions.end(), extension_of(name)) == extensions.end())
      continue;
    const auto size = listing.regular_file_size(name);
    if (!size) continue;  // a link to nothing, a device
    view.entries.push_back({std::string(name), false, *size});
  }
  // Sorting comes after the cut, so a truncated view holds the entries read first from the disk,
  // not the first by name.
  std::sort(view.entries.begin(), view.entries.end(), [](const Entry& a, const Entry& b) {
    if (a.folder != b.folder) return a.folder;
    return _natural_less(a.name, b.name);
  });
  view.ok = true;
  return view;
}

Json places() {
  Json out = Json::object();
  out["home"] = platform::home_folder().string();
  Json storage = Json::array();
  for (const auto& place : platform::storage_places())
    if (is_utf8(place.path) && is_utf8(place.name))
      storage.push_back(Json{{"path", place.path}, {"name", place.name}});
  out["storage"] = std::move(storage);
  Json recent = Json::array();
  const auto cfg = config::load_shared();
  if (auto it = cfg->find("recent_places"); it != cfg->end() && it->is_array())
    for (const auto& item : *it)
      if (item.is_string() && is_folder(fs::path(item.get<std::string>()))) recent.push_back(item);
  out["recent"] = std::move(recent);
  return out;
}

void remember(std::string_view folder) {
  const auto absolute = _absolute(folder);
  if (!absolute || !is_utf8(*absolute)) return;
  // Held from the load to the update, so that two calls at once cannot each write a list lacking
  // the other's folder.
  std::lock_guard lock(config::mutex());
  const Json cfg = config::load();
  // The new folder goes in first and its older mention is passed over; with eight others already
  // known, the last one falls off.
  Json recent = Json::array({*absolute});
  if (auto it = cfg.find("recent_places"); it != cfg.end() && it->is_array())
    for (const auto& item : *it)
      if (item.is_string() && item.get<std::string>() != *absolute && recent.size() < MAX_RECENT)
        recent.push_back(item);
  config::update(Json{{"recent_places", recent}});
}

std::optional<std::string> read_media(std::string_view typed, std::string& error) {
  const auto absolute = _absolute(typed);
  if (!absolute) {
    error = "Type a full path, starting with / or ~";
    return std::nullopt;
  }
  const char* type = media_type(extension_of(fs::path(*absolute).filename().string()));
  if (!type) {
    error = "That is not a picture or a track Lumetra can use";
    return std::nullopt;
  }
  std::error_code ec;
  // The size is checked before reading, so that an oversized file is not loaded into memory.
  const auto size = fs::file_size(fs::path(*absolute), ec);
  if (ec) {
    error = "There is no file at " + *absolute;
    return std::nullopt;
  }
  if (size > MAX_MEDIA_BYTES) {
    error = "That file is too large (more than 32 MB)";
    return std::nullopt;
  }
  std::ifstream in(fs::path(*absolute), std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A file that cannot be opened sets failbit without eofbit and ends here; an empty one opens and
  // gives a URL with no data.
  if (!in && !in.eof()) {
    error = "Lumetra may not read " + *absolute;
    return std::nullopt;
  }
  return std::string("data:") + type + ";base64," + util::base64_encode(bytes);
}

}  // namespace lumetra::browse
