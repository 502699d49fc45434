/*
 * Lays a user's custom title and cover framing over a game record. Both overrides and the apply
 * overloads go through changes, which works out the members to set without touching the game;
 * overlay then writes them in. Whether a cover exists is answered either from a set of ids the
 * caller passes or by looking for the one file. cover_ids supplies such a set from a process-wide
 * listing that is guarded by its own mutex and reused while the folder's identity stays equal.
 */
#include "lumetra/customize/apply.hpp"

#include <mutex>
#include <optional>

#include <nlohmann/json.hpp>

#include "lumetra/config/config.hpp"
#include "platform/files.hpp"

namespace lumetra::customize {
namespace fs = std::filesystem;
namespace {

// Only a missing key gets the fallback; a stored null or a value of another type is passed on as
// it stands.
Json art_field(const Json& art, const char* key, int fallback) {
  auto it = art.find(key);
  return it == art.end() ? Json(fallback) : *it;
}

}  // namespace

// Dots and separators are refused, so an id such as "../x" fails at its first character and cannot
// lead out of the folder.
bool is_safe_file_id(const std::string& id) {
  if (id.empty()) return false;
  for (unsigned char c : id) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

fs::path custom_dir() { return config::data_dir() / "cache" / "custom"; }

namespace {

// folder and ids are written together under mutex; ids is null until a first listing has been
// kept.
struct CoverListing {
  std::mutex mutex;
  std::optional<platform::FileIdentity> folder;  // of the listing kept
  std::shared_ptr<const std::unordered_set<std::string>> ids;
};

// The ids are file names without their last four characters: "abc.png" gives "abc", while a bare
// ".png" is skipped. A folder that cannot be opened yields an empty set.
std::unordered_set<std::string> list_cover_ids() {
  std::unordered_set<std::string> ids;
  std::error_code ec;
  for (fs::directory_iterator it(custom_dir(), ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.size() > 4 && name.ends_with(".png")) {
      // A separate error code, because the loop condition tests ec: an entry whose kind cannot be
      // read is skipped without ending the listing.
      std::error_code kind;
      if (it->is_regular_file(kind)) ids.insert(name.substr(0, name.size() - 4));
    }
  }
  return ids;
}

}  // namespace

std::shared_ptr<const std::unordered_set<std::string>> cover_ids() {
  static CoverListing kept;
  const fs::path dir = custom_dir();
  const auto before = platform::identity_of(dir);
  if (!before) return std::make_shared<const std::unordered_set<std::string>>();
  {
    // The lock is not held while the folder is listed, so two threads may both list it. A replaced
    // set stays alive for callers that still hold its pointer.
    std::lock_guard lock(kept.mutex);
    if (kept.ids && kept.folder == before) return kept.ids;
  }
  auto ids = std::make_shared<const std::unordered_set<std::string>>(list_cover_ids());
  // kept only when the folder did not change while it was listed
  if (platform::identity_of(dir) == before) {
    std::lock_guard lock(kept.mutex);
    kept.folder = before;
    kept.ids = ids;
  }
  return ids;
}

namespace {

// covers: the listed cover ids, or nullptr to look for the game's file.
Json changes(const Json& game, const Json& game_custom, const std::unordered_set<std::string>* covers) {
  Json set(Json::value_t::object);
  if (!game.is_object() || !game_custom.is_object() || game_custom.empty()) return set;
  auto id_it = game.find("id");
  if (id_it == game.end() || !id_it->is_string()) return set;
  const std::string& id = id_it->get_ref<const std::string&>();
  auto custom_it = game_custom.find(id);
  if (custom_it == game_custom.end() || !custom_it->is_object() || custom_it->empty()) return set;
  const Json& custom = *custom_it;
  auto& fields = set.get_ref<Json::object_t&>();

  if (auto name = custom.find("name"); name != custom.end() && name->is_string() &&
                                       !name->get_ref<const std::string&>().empty())
    fields.emplace("title", Json(*name));

  auto art = custom.find("art");
  // The id becomes part of a path below, so it is checked first; a custom title applies even when
  // the id fails this test.
  if (art != custom.end() && art->is_object() && !art->empty() && is_safe_file_id(id)) {
    std::error_code ec;
    if (covers ? covers->contains(id) : fs::is_regular_file(custom_dir() / (id + ".png"), ec)) {
      // built member by member: nlohmann's initializer lists copy every value twice
      Json framing(Json::value_t::object);
      auto& frame = framing.get_ref<Json::object_t&>();
      frame.emplace("x", art_field(*art, "x", 50));
      frame.emplace("y", art_field(*art, "y", 50));
      frame.emplace("scale", art_field(*art, "scale", 100));
      frame.emplace("v", art_field(*art, "v", 0));
      fields.emplace("custom_art", std::move(framing));
    }
  }
  return set;
}

Json& overlay(Json& game, const Json& game_custom, const std::unordered_set<std::string>* covers) {
  // Worked out in full before the first write, since changes reads the id by reference from game.
  // For a game that is not an object the result is empty and game stays untouched.
  Json set = changes(game, game_custom, covers);
  for (auto& [key, value] : set.get_ref<Json::object_t&>()) game[key] = std::move(value);
  return game;
}

}  // namespace

Json overrides(const Json& game, const Json& game_custom, const std::unordered_set<std::string>& covers) {
  return changes(game, game_custom, &covers);
}

Json& apply(Json& game, const Json& game_custom, const std::unordered_set<std::string>& covers) {
  return overlay(game, game_custom, &covers);
}

Json& apply(Json& game, const Json& game_custom) { return overlay(game, game_custom, nullptr); }

Json& apply(Json& game) {
  const Json cfg = config::load();
  auto it = cfg.find("game_custom");
  return it == cfg.end() ? game : apply(game, *it);
}

}  // namespace lumetra::customize
