#include "lumetra/config/config.hpp"

#include <cmath>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>

#include "lumetra/config/cache.hpp"
#include "lumetra/config/file.hpp"
#include "lumetra/config/secrets.hpp"
#include "platform/desktop_env.hpp"
#include "platform/files.hpp"
#include "util/fs.hpp"
#include "util/json_text.hpp"
#include "util/paths.hpp"

namespace lumetra::config {
namespace {

namespace fs = std::filesystem;

std::string home_dir() {
  std::string home = util::u8string(platform::home_folder());
  if (!home.empty()) return home;
  throw std::runtime_error("no APPDATA or home directory to keep the data directory in");
}

Json build_defaults() {
  Json d = Json::object();
  d["rom_folders"] = Json::array();
  d["emulator_paths"] = Json::object();
  d["core_dir"] = "";
  d["system_overrides"] = Json::object();
  d["scraper"] = {{"enabled", true}, {"source", "libretro"}};
  d["scan_steam"] = true;
  d["custom_exes"] = Json::array();
  d["retroachievements"] = {{"username", ""}, {"api_key", ""},     {"password", ""},
                            {"token", ""},    {"hardcore", false}, {"enabled", false}};
  d["igdb"] = {{"client_id", ""}, {"client_secret", ""}};
  d["discord"] = {{"enabled", false}, {"client_id", ""}};
  d["theme"] = {{"accent", "#00b3ff"}, {"wave", true}, {"bg", "aurora"}};
  d["sound"] = true;
  d["volume"] = {{"music", 0.7}, {"sfx", 0.7}};
  d["mic_id"] = "";
  d["inbox_seen"] = 0;
  d["notif_seen"] = 0;
  d["onboarded"] = false;
  d["account"] = Json::object();
  d["home_shortcuts"] = Json::array();
  d["home_widgets"] = Json::array();
  d["home_dyn_widgets"] = Json::array();
  d["home_music"] = "";
  d["home_music_v"] = 0;
  d["game_custom"] = Json::object();
  d["playtime"] = Json::object();
  d["play_count"] = Json::object();
  d["last_played"] = Json::object();
  d["game_status"] = Json::object();
  d["controls"] = Json::object();
  d["controller_feeder"] = true;
  d["software_render"] = false;
  d["overlay_enabled"] = true;
  d["cloud_saves"] = true;
  d["last_system"] = "";
  return d;
}

// Lays one map over another, one level deep: over's keys replace, nested values go whole.
void overlay(Json::object_t& base, Json::object_t&& over) {
  for (auto& [key, value] : over) base[key] = std::move(value);
}

// The defaults with a stored document laid over them. A stored value that is not a JSON
// object counts as empty, and so does a stored value that is not a map where the default
// is one, so every caller can rely on those keys holding maps.
Json merged_with_defaults(Json stored) {
  Json document = defaults();
  if (!stored.is_object()) return document;
  auto& merged = document.get_ref<Json::object_t&>();
  for (auto& [key, value] : stored.get_ref<Json::object_t&>()) {
    const auto slot = merged.find(key);
    if (slot == merged.end()) {
      merged.emplace(key, std::move(value));
    } else if (!slot->second.is_object()) {
      slot->second = std::move(value);
    } else if (value.is_object()) {
      if (slot->second.empty()) {
        slot->second = std::move(value);  // the per-game maps: taken over, not copied
      } else {
        overlay(slot->second.get_ref<Json::object_t&>(),
                std::move(value.get_ref<Json::object_t&>()));
      }
    }
  }
  return document;
}

// The file text of each top-level value last written, indented as in the file, by key.
using ValueTexts = std::unordered_map<std::string, std::string>;

// What the store keeps of one version of config.json.
struct Loaded {
  Json document;  // the merged document, credentials open
  Json sealed;    // the protected credentials as stored: map -> field -> text
  // set when this version was written by save: the next save takes the text of every value
  // that is still the same from here instead of writing it again (the per-game statistics
  // are megabytes on a large library, and most saves change one small key)
  std::shared_ptr<const ValueTexts> texts;
};

DocumentCache<Loaded>& cache() {
  static DocumentCache<Loaded> instance;
  return instance;
}

Loaded loaded_from_text(std::string_view text, const fs::path& dir) {
  Loaded loaded{merged_with_defaults(util::parse(text).value_or(Json::object())), {}, nullptr};
  loaded.sealed = open_credentials(loaded.document, dir);
  return loaded;
}

bool valid_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t length = lead < 0x80           ? 1
                               : (lead >> 5) == 0x6  ? 2
                               : (lead >> 4) == 0xE  ? 3
                               : (lead >> 3) == 0x1E ? 4
                                                     : 0;
    if (length == 0 || i + length > text.size()) return false;
    char32_t cp = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (next & 0x3F);
    }
    static constexpr char32_t kShortest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kShortest[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += length;
  }
  return true;
}

// True when the file text of value reads back as the same value: the JSON writer turns
// broken UTF-8 into U+FFFD and writes NaN and infinities that the reader refuses.
bool reads_back_the_same(const Json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::number_float:
      return std::isfinite(value.get<double>());
    case nlohmann::json::value_t::string:
      return valid_utf8(value.get_ref<const std::string&>());
    case nlohmann::json::value_t::array:
      for (const auto& item : value)
        if (!reads_back_the_same(item)) return false;
      return true;
    case nlohmann::json::value_t::object:
      for (const auto& [key, item] : value.get_ref<const Json::object_t&>())
        if (!valid_utf8(key) || !reads_back_the_same(item)) return false;
      return true;
    default:
      return true;
  }
}

// Indents every line after the first of a nested value's text by one level.
void append_nested(std::string& out, const std::string& text) {
  std::size_t start = 0;
  for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
    out.append(text, start, nl + 1 - start);
    out += "  ";
  }
  out.append(text, start);
}

struct FileText {
  std::string text;
  Json sealed = Json::object();  // the protected credentials written: map -> field -> text
  ValueTexts texts;
};

// What a save starts from: the version the document was made from, and when known, which
// top-level keys were changed since (every other value is that version's).
struct Base {
  const Loaded* loaded = nullptr;
  const std::unordered_set<std::string>* changed = nullptr;
};

// The kept text of value under key when base holds the same value, else nullptr.
const std::string* kept_text(const Base& base, const std::string& key, const Json& value) {
  if (!base.loaded || !base.loaded->texts) return nullptr;
  const auto text = base.loaded->texts->find(key);
  if (text == base.loaded->texts->end()) return nullptr;
  if (base.changed) return base.changed->contains(key) ? nullptr : &text->second;
  const auto& before = base.loaded->document.get_ref<const Json::object_t&>();
  const auto it = before.find(key);
  return it != before.end() && it->second == value ? &text->second : nullptr;
}

// The file text: the document as the JSON writer gives it, with credentials protected.
// Built entry by entry so the large per-game maps are written without being copied, and
// values unchanged since base was written are taken from its text.
FileText file_text(const Json& document, const Json* sealed_before, const fs::path& dir,
                   const Base& base = {}) {
  FileText out;
  const auto& entries = document.get_ref<const Json::object_t&>();
  if (entries.empty()) {
    out.text = "{}";
    return out;
  }
  out.text.push_back('{');
  bool first = true;
  for (const auto& [key, value] : entries) {
    out.text += first ? "\n  " : ",\n  ";
    first = false;
    util::append_quoted(out.text, key);
    out.text += ": ";
    if (!holds_credentials(key)) {
      const std::size_t begin = out.text.size();
      if (const std::string* kept = kept_text(base, key, value))
        out.text += *kept;
      else
        append_nested(out.text, util::dumps_file(value));
      out.texts.emplace(key, out.text.substr(begin));
      continue;
    }
    const Json* before = nullptr;
    if (sealed_before && sealed_before->contains(key)) before = &(*sealed_before)[key];
    const Json sealed = sealed_credentials(key, value, before, dir);
    append_nested(out.text, util::dumps_file(sealed));
    if (!sealed.is_object()) continue;
    for (const auto& [field, text] : sealed.items()) {
      const auto plain = value.find(field);
      if (text.is_string() && plain != value.end() && *plain != text) out.sealed[key][field] = text;
    }
  }
  out.text += "\n}";
  return out;
}

}  // namespace

fs::path data_dir() {
  // LUMETRA_DATA_DIR (the --data-dir option) names the folder itself
  fs::path dir = util::u8path(platform::env_var("LUMETRA_DATA_DIR"));
  if (dir.empty()) {
    std::string base = platform::env_var("APPDATA");
    if (base.empty()) base = home_dir();
    dir = util::u8path(base) / "Lumetra";
  }
  fs::create_directories(dir / "cache" / "boxart");
  return dir;
}

fs::path config_path() { return data_dir() / "config.json"; }

const Json& defaults() {
  static const Json instance = build_defaults();
  return instance;
}

std::shared_ptr<const Json> load_shared() {
  static const auto shared_defaults = std::make_shared<const Json>(defaults());
  const fs::path dir = data_dir();
  const auto loaded = cache().get(
      dir / "config.json", [&](std::string_view text) { return loaded_from_text(text, dir); });
  if (!loaded) return shared_defaults;
  if (loaded->sealed.empty() || opens_the_same(loaded->document, loaded->sealed, dir))
    return std::shared_ptr<const Json>(loaded, &loaded->document);
  // the key changed since the file was read
  auto document = std::make_shared<Json>(loaded->document);
  reopen(*document, loaded->sealed, dir);
  return document;
}

Json load() { return *load_shared(); }

namespace {

// Writes document; base_loaded is the version it was made from when the caller knows it
// (with changed, the keys changed since), else the last version read or written.
void save_from(const Json& document, std::shared_ptr<const Loaded> base_loaded,
               const std::unordered_set<std::string>* changed) {
  if (!document.is_object())
    throw std::invalid_argument("the configuration document must be a JSON object");
  std::lock_guard lock(mutex());
  const fs::path dir = data_dir();
  const fs::path path = dir / "config.json";
  const auto before = cache().last(path);
  if (!base_loaded) {
    base_loaded = before;
    changed = nullptr;
  }
  const std::int64_t started = wall_clock_ns();
  FileText written =
      file_text(document, before ? &before->sealed : nullptr, dir, Base{base_loaded.get(), changed});
  write_replacing(path, written.text);
  // the next load finds the document without parsing what was just written
  if (!reads_back_the_same(document)) return cache().forget();
  Json merged = merged_with_defaults(document);
  // a text stands for the value as loaded only where loading adds nothing to it: a map of
  // settings stored without some of its defaults is written again in full next time
  for (const auto& [key, value] : defaults().get_ref<const Json::object_t&>()) {
    if (!value.is_object() || value.empty()) continue;
    const auto given = document.find(key);
    if (given == document.end() || *given != merged[key]) written.texts.erase(key);
  }
  auto kept = std::make_shared<Loaded>(Loaded{std::move(merged), std::move(written.sealed),
                                              std::make_shared<const ValueTexts>(std::move(written.texts))});
  cache().remember(path, std::move(written.text), std::move(kept), started);
}

// The version load_shared would give now, as the store keeps it.
std::shared_ptr<const Loaded> current_loaded() {
  const fs::path dir = data_dir();
  return cache().get(dir / "config.json", [&](std::string_view text) { return loaded_from_text(text, dir); });
}

}  // namespace

void save(const Json& document) { save_from(document, nullptr, nullptr); }

Json update(const Json& patch) {
  std::lock_guard lock(mutex());
  // the version the document is made from, so the keys the patch leaves alone keep its text
  const auto base = current_loaded();
  Json document = base ? base->document : defaults();
  if (base && !base->sealed.empty() && !opens_the_same(base->document, base->sealed, data_dir()))
    reopen(document, base->sealed, data_dir());  // the key changed since the file was read
  std::unordered_set<std::string> changed;
  if (patch.is_object()) {
    auto& current = document.get_ref<Json::object_t&>();
    for (const auto& [key, value] : patch.get_ref<const Json::object_t&>()) {
      changed.insert(key);
      const auto slot = current.find(key);
      if (slot != current.end() && slot->second.is_object() && value.is_object()) {
        for (const auto& [sub_key, sub_value] : value.get_ref<const Json::object_t&>())
          slot->second[sub_key] = sub_value;
      } else {
        current[key] = value;
      }
    }
  }
  save_from(document, base, &changed);
  return document;
}

std::recursive_mutex& mutex() {
  static std::recursive_mutex instance;
  return instance;
}

}  // namespace lumetra::config
