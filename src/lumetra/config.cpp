/*
 * Keeps the settings in config.json inside a per-user data directory. Loading lays the stored text
 * over built-in defaults, and the credentials are opened only in the caller's copy, not in the
 * cached document. Saving builds the file text entry by entry, seals the entries that hold
 * credentials and hands the result to write_replacing. An update loads, patches and saves while
 * holding one recursive mutex, so no other update or save can slip in between.
 */
#include "lumetra/config.hpp"

#include <pwd.h>
#include <unistd.h>

#include <stdexcept>

#include <nlohmann/json.hpp>

#include "lumetra/config_cache.hpp"
#include "lumetra/config_file.hpp"
#include "lumetra/config_secrets.hpp"
#include "util/fs.hpp"
#include "util/json_text.hpp"

namespace lumetra::config {
namespace {

namespace fs = std::filesystem;

// HOME wins when set and non-empty; otherwise the password database is asked. A missing user
// record, or one with a null or empty directory, ends in the exception rather than an empty path.
std::string home_dir() {
  std::string home = util::env_or("HOME", "");
  if (!home.empty()) return home;
  if (const passwd* user = ::getpwuid(::getuid()); user && user->pw_dir && *user->pw_dir)
    return user->pw_dir;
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
  d["retroachievements"] = {{"username", ""}, {"api_key", ""},    {"password", ""},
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

// The defaults with the stored document laid over them. A stored text that is not a JSON
// object counts as empty, and so does a stored value that is not a map where the default
// is one, so every caller can rely on those keys holding maps.
Json merged_with_defaults(std::string_view text) {
  // A copy, so that merging never touches the shared defaults instance.
  Json document = defaults();
  auto parsed = util::parse(text);
  if (!parsed || !parsed->is_object()) return document;
  auto& merged = document.get_ref<Json::object_t&>();
  for (auto& [key, value] : parsed->get_ref<Json::object_t&>()) {
    // Three cases: a key the defaults lack is kept as stored, a default that is not a map is
    // replaced whatever the stored type, and a default map accepts only a map. Stored {"volume":
    // {"music": 0.2}} gives music 0.2 and keeps sfx at 0.7, while stored {"volume": 5} leaves both
    // at 0.7.
    const auto slot = merged.find(key);
    if (slot == merged.end()) {
      merged.emplace(key, std::move(value));
    } else if (!slot->second.is_object()) {
      slot->second = std::move(value);
    } else if (value.is_object()) {
      if (slot->second.empty()) slot->second = std::move(value);  // per-game maps: no copy
      else overlay(slot->second.get_ref<Json::object_t&>(), std::move(value.get_ref<Json::object_t&>()));
    }
  }
  return document;
}

DocumentCache& cache() {
  static DocumentCache instance;
  return instance;
}

// Indents every line after the first of a nested value's text by one level.
void append_nested(std::string& out, const std::string& text) {
  std::size_t start = 0;
  // Each piece is copied up to and including its newline, then two spaces open the next line. JSON
  // escapes line breaks inside strings, so a raw newline is always layout and the added spaces
  // never alter a value.
  for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
    out.append(text, start, nl + 1 - start);
    out += "  ";
  }
  out.append(text, start);
}

// The file text: the document as the JSON writer gives it, with credentials protected.
// Built entry by entry so the large per-game maps are written without being copied.
std::string file_text(const Json& document, const Json* stored, const fs::path& dir) {
  const auto& entries = document.get_ref<const Json::object_t&>();
  if (entries.empty()) return "{}";
  std::string out = "{";
  bool first = true;
  for (const auto& [key, value] : entries) {
    // The separator goes before each entry, so the last one gets no trailing comma, which JSON
    // forbids.
    out += first ? "\n  " : ",\n  ";
    first = false;
    util::append_quoted(out, key);
    out += ": ";
    if (holds_credentials(key)) {
      const Json* before = nullptr;
      // The contains test must come first, because operator[] on a const Json may not be used with
      // a missing key.
      if (stored && stored->contains(key)) before = &(*stored)[key];
      append_nested(out, util::dumps_file(sealed_credentials(key, value, before, dir)));
    } else {
      append_nested(out, util::dumps_file(value));
    }
  }
  out += "\n}";
  return out;
}

}  // namespace

// Creates the directory tree on each call, which does nothing when it already exists and throws
// when it cannot be made. With APPDATA empty and HOME=/home/user the result is /home/user/Lumetra.
fs::path data_dir() {
  std::string base = util::env_or("APPDATA", "");
  if (base.empty()) base = home_dir();
  const fs::path dir = fs::path(base) / "Lumetra";
  fs::create_directories(dir / "cache" / "boxart");
  return dir;
}

fs::path config_path() { return data_dir() / "config.json"; }

const Json& defaults() {
  static const Json instance = build_defaults();
  return instance;
}

Json load() {
  const fs::path dir = data_dir();
  const auto stored = cache().get(dir / "config.json", merged_with_defaults);
  // The document is copied out of the cache because the next step opens credentials in place;
  // without a stored document the copy starts from the defaults.
  Json document = stored ? *stored : defaults();
  open_credentials(document, dir);
  return document;
}

void save(const Json& document) {
  if (!document.is_object())
    throw std::invalid_argument("the configuration document must be a JSON object");
  std::lock_guard lock(mutex());
  const fs::path dir = data_dir();
  const fs::path path = dir / "config.json";
  // The cached document supplies the earlier stored form of each credentials entry, and its
  // temporary handle lives until this whole statement ends, so the raw pointer stays valid
  // throughout file_text.
  write_replacing(path, file_text(document, cache().last(path).get(), dir));
}

// Merges two levels deep: {"volume": {"music": 0.3}} leaves sfx alone, but anything nested deeper
// is replaced whole. A null in the patch is stored as null and does not remove the key. A patch
// that is not an object changes nothing, yet the document is still saved.
Json update(const Json& patch) {
  std::lock_guard lock(mutex());
  Json document = load();
  if (patch.is_object()) {
    auto& current = document.get_ref<Json::object_t&>();
    for (const auto& [key, value] : patch.get_ref<const Json::object_t&>()) {
      const auto slot = current.find(key);
      if (slot != current.end() && slot->second.is_object() && value.is_object()) {
        for (const auto& [sub_key, sub_value] : value.get_ref<const Json::object_t&>())
          slot->second[sub_key] = sub_value;
      } else {
        current[key] = value;
      }
    }
  }
  save(document);
  return document;
}

// Recursive because update holds it while calling save, which locks it again on the same thread.
std::recursive_mutex& mutex() {
  static std::recursive_mutex instance;
  return instance;
}

}  // namespace lumetra::config
