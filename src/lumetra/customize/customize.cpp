/*
 * Carries out the user's changes to game titles, covers, widgets and home music. Where a new
 * picture or track comes in, its bytes are fetched and the file is written before the
 * configuration is touched. Game records and widgets are changed through edit_custom and
 * edit_widgets, which read, alter and store one top-level entry under the configuration's lock, so
 * that concurrent edits do not undo each other. Downloads finish before that lock is taken.
 */
#include "lumetra/customize/customize.hpp"

#include <mutex>

#include <nlohmann/json.hpp>

#include "lumetra/config/config.hpp"
#include "lumetra/customize/apply.hpp"
#include "lumetra/customize/bg_image.hpp"
#include "lumetra/customize/sources.hpp"
#include "platform/files.hpp"
#include "util/json_access.hpp"
#include "util/random.hpp"
#include "util/utf8_text.hpp"

namespace lumetra::customize {
namespace fs = std::filesystem;

namespace {

// The fields a widget update may change, in this order.
constexpr const char* WIDGET_FIELDS[] = {"page", "col", "row", "spanC", "spanR", "border"};

// The same values art_field in apply.cpp falls back to for a missing member; keep the two in step.
Json default_art() { return Json{{"x", 50}, {"y", 50}, {"scale", 100}, {"v", 0}}; }

// Downloads wait in the cache folder, which the server does not publish.
fs::path scratch_dir() { return config::data_dir() / "cache"; }

Json failure(std::string text) { return Json{{"ok", false}, {"error", std::move(text)}}; }

// Runs change on the game's customisation record (created empty when missing) and stores the
// map, as one step under the configuration's lock.
template <class Change>
void edit_custom(const std::string& game_id, Change change) {
  // Covers both the read and the update; with a gap between them, another thread's edit of a
  // different game could be lost, since the whole map is written back.
  std::lock_guard lock(config::mutex());
  // A copy, because the shared document is held only until the end of this statement.
  Json map = util::member(*config::load_shared(), "game_custom");
  if (!map.is_object()) map = Json::object();
  // An unknown id is inserted here as null, which the next line turns into an object.
  Json& record = map[game_id];
  if (!record.is_object()) record = Json::object();
  change(record);
  config::update(Json{{"game_custom", std::move(map)}});
}

// The same for the widget list.
template <class Change>
void edit_widgets(Change change) {
  std::lock_guard lock(config::mutex());
  Json widgets = util::member(*config::load_shared(), "home_widgets");
  if (!widgets.is_array()) widgets = Json::array();
  // change answers whether the list is to be stored; on false the configuration is not written.
  if (change(widgets)) config::update(Json{{"home_widgets", std::move(widgets)}});
}

// Writes bytes to path when they are an image; whether it did. error gets a file failure.
bool _save_image(const fs::path& path, std::string_view data, std::string* error = nullptr) {
  // Bytes that are not an image return false with error untouched and nothing written.
  if (!_is_image(data)) return false;
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  return platform::atomic_write(path, data, error);
}

// A widget whose id is missing or not a string matches nothing.
bool has_id(const Json& widget, const std::string& id) {
  const Json& own = util::member(widget, "id");
  return own.is_string() && own.get_ref<const std::string&>() == id;
}

// A missing or unusable stamp counts as 0, so the first cover stored gets 1.
long long version_of(const Json& art) {
  return util::whole_number(util::member(art, "v")).value_or(0);
}

}  // namespace

fs::path widgets_dir() { return config::data_dir() / "cache" / "widgets"; }

void rename(const std::string& game_id, std::string_view name) {
  // A name of spaces only trims to nothing and erases the entry; changes then finds no name and
  // leaves the game's own title alone.
  const std::string trimmed = util::trim_space(name);
  edit_custom(game_id, [&](Json& record) {
    if (!trimmed.empty())
      record["name"] = trimmed;
    else
      record.erase("name");
  });
}

Json set_art(const std::string& game_id, const std::string& url, std::string_view data_url,
             std::optional<Json> x, std::optional<Json> y, std::optional<Json> scale) {
  if (!is_safe_file_id(game_id)) return failure("invalid game id");
  // Stays empty when neither source is given: the call then changes only the framing. A url takes
  // precedence over data_url.
  std::optional<std::string> bytes;
  if (!url.empty()) {
    Fetched fetched = download_bytes(url, scratch_dir());
    if (!fetched.bytes) return failure(fetched.error);
    bytes = std::move(fetched.bytes);
  } else if (!data_url.empty()) {
    bytes = decode_data_url(data_url);
    if (!bytes) return failure("invalid Base64 data");
  }
  bool saved = false;
  if (bytes && !bytes->empty()) {
    std::string error;
    saved = _save_image(custom_dir() / (game_id + ".png"), *bytes, &error);
    // Only a failed write of a real image ends the call. Bytes that are no image leave saved
    // false, and the framing below is still stored.
    if (!saved && _is_image(*bytes)) return failure(error.empty() ? "could not store the cover" : error);
  }

  // Declared outside the edit so that the reply carries exactly what was stored.
  Json art;
  edit_custom(game_id, [&](Json& record) {
    const Json& stored = util::member(record, "art");
    art = stored.is_object() && !stored.empty() ? stored : default_art();
    // Raised only when the file changed: a stored 3 becomes 4 with a new cover, but moving or
    // scaling the old one leaves it at 3.
    if (saved) art["v"] = version_of(art) + 1;
    if (x) art["x"] = *x;
    if (y) art["y"] = *y;
    if (scale) art["scale"] = *scale;
    record["art"] = art;
  });
  return Json{{"ok", true}, {"art", art}};
}

Json reset_art(const std::string& game_id) {
  if (!is_safe_file_id(game_id)) return failure("invalid game id");
  std::error_code ec;
  // A cover that is not there sets no error, so resetting twice succeeds.
  fs::remove(custom_dir() / (game_id + ".png"), ec);
  if (ec) return failure(ec.message());
  Json art = default_art();
  // Keeps the check below and the edit in one step; edit_custom takes the same recursive mutex
  // again.
  std::lock_guard lock(config::mutex());
  const auto cfg = config::load_shared();
  const Json& record = util::member(util::member(*cfg, "game_custom"), game_id);
  // Returns before edit_custom, which would otherwise create a record for a game that has no
  // framing stored.
  if (!util::member(record, "art").is_object()) return Json{{"ok", true}, {"art", art}};
  edit_custom(game_id, [&](Json& own) {
    art["v"] = version_of(own["art"]);  // kept: a later cover must not reuse a cached address
    own["art"] = art;
  });
  return Json{{"ok", true}, {"art", art}};
}

// The image is stored before the widget is listed, so a failed fetch or write answers null and
// leaves the list as it was.
Json add_widget(const std::string& url, std::string_view data_url, long long page, long long col,
                long long row) {
  const auto bytes = _fetch_bytes(url, data_url, scratch_dir());
  if (!bytes) return nullptr;
  const std::string id = util::random_hex(6);
  if (!_save_image(widgets_dir() / (id + ".png"), *bytes)) return nullptr;
  Json widget = Json::object();
  widget["id"] = id;
  widget["page"] = page;
  widget["col"] = col;
  widget["row"] = row;
  widget["spanC"] = 1;
  widget["spanR"] = 1;
  widget["border"] = true;
  edit_widgets([&](Json& widgets) {
    widgets.push_back(widget);
    return true;
  });
  return widget;
}

// Replaces only the picture file. The widget list is not consulted, so true means the image was
// stored, not that a widget has this id.
bool set_widget_image(const std::string& widget_id, const std::string& url,
                      std::string_view data_url) {
  if (!is_safe_file_id(widget_id)) return false;
  const auto bytes = _fetch_bytes(url, data_url, scratch_dir());
  return bytes && _save_image(widgets_dir() / (widget_id + ".png"), *bytes);
}

bool update_widget(const std::string& widget_id, const Json& patch) {
  bool matched = false;
  edit_widgets([&](Json& widgets) {
    for (auto& widget : widgets) {
      // The loop goes on after a match, so widgets that share an id all get the patch.
      if (!widget.is_object() || !has_id(widget, widget_id)) continue;
      matched = true;
      // Going through the fixed list keeps other members of patch, such as "id", out of the
      // widget. Values are copied with whatever type they have.
      for (const char* key : WIDGET_FIELDS)
        if (patch.is_object() && patch.contains(key)) widget[key] = patch[key];
    }
    return matched;
  });
  return matched;
}

bool delete_widget(const std::string& widget_id) {
  // Rebuilds the list from the widgets that do not match; an unknown id leaves the same entries,
  // and the answer is true either way.
  edit_widgets([&](Json& widgets) {
    Json kept = Json::array();
    for (auto& widget : widgets)
      if (!has_id(widget, widget_id)) kept.push_back(std::move(widget));
    widgets = std::move(kept);
    return true;
  });
  // The list entry goes whatever its id looks like, but a file path is built only from an id that
  // may name a file.
  if (is_safe_file_id(widget_id)) {
    std::error_code ignored;
    fs::remove(widgets_dir() / (widget_id + ".png"), ignored);
  }
  return true;
}

// Several labels share an extension: "audio/mp4" and "audio/x-m4a" both give "m4a". The bytes are
// not looked at.
std::string _audio_ext(std::string_view data_url) {
  const std::string key = data_url_subtype(data_url);
  if (key == "mpeg" || key == "mp3") return "mp3";
  if (key == "ogg") return "ogg";
  if (key == "wav" || key == "x-wav") return "wav";
  if (key == "webm") return "webm";
  if (key == "aac") return "aac";
  if (key == "flac") return "flac";
  if (key == "mp4" || key == "x-m4a") return "m4a";
  return "mp3";
}

Json set_home_music(const std::string& url, std::string_view data_url) {
  const auto bytes = _fetch_bytes(url, data_url, scratch_dir());
  if (!bytes) return failure("invalid audio");
  // A download brings no media subtype along, so with only a url the track is stored as
  // "home_music.mp3".
  const std::string name = "home_music." + (data_url.empty() ? std::string("mp3") : _audio_ext(data_url));
  const fs::path folder = media_dir();
  // the earlier track goes only once the new one is stored
  std::string error;
  if (!platform::atomic_write(folder / name, *bytes, &error))
    return failure(error.empty() ? "could not store the track" : error);
  // Needed when the extension changes: after an ogg replaces an mp3, "home_music.mp3" would
  // otherwise stay behind.
  remove_stem_files(folder, "home_music", name);
  config::update(Json{{"home_music", name}, {"home_music_v", now_seconds()}});
  return Json{{"ok", true}};
}

Json clear_home_music() {
  remove_stem_files(media_dir(), "home_music");
  // plain_file_name refuses the empty name, so home_music_path answers nullopt from here on.
  config::update(Json{{"home_music", ""}, {"home_music_v", now_seconds()}});
  return Json{{"ok", true}};
}

std::optional<fs::path> home_music_path() { return stored_media_file("home_music"); }

}  // namespace lumetra::customize
