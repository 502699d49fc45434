// Reading and editing the stored index.

#include <nlohmann/json.hpp>

#include "lumetra/config/config.hpp"
#include "lumetra/customize/apply.hpp"
#include "lumetra/library/library.hpp"
#include "lumetra/library/index_file.hpp"
#include "lumetra/library/records.hpp"
#include "util/hash.hpp"
#include "util/utf8_text.hpp"

namespace lumetra::library {
namespace {

void apply_overlay(Json& index, const Json& cfg) {
  auto it = cfg.find("game_custom");
  // With no customisations the cover listing below is skipped.
  if (it == cfg.end() || !it->is_object() || it->empty()) return;
  const auto covers = customize::cover_ids();  // one listing for the whole library
  for (auto& game : index["games"]) customize::apply(game, *it, *covers);
}

void apply_overlay(Json& index) { apply_overlay(index, config::load()); }

// A record whose id is missing or not text matches nothing, not even the empty id.
bool has_id(const Json& game, std::string_view id) {
  auto it = game.find("id");
  return it != game.end() && it->is_string() && it->get_ref<const std::string&>() == id;
}

// The edits store records as scanned: the customisation overlay is laid on when reading,
// never written back, so clearing a custom name shows the scanned title again.
Json finish_edit(Json games) {
  // make_index counts the systems again from the edited games, so the two lists of the file stay
  // in step.
  Json index = make_index(std::move(games));
  write_index_file(index);
  return index;
}

}  // namespace

// For system "nes" and file "a.nes" the hashed text is "nes:a.nes" and the id starts with "nes-".
// The folder takes no part, so the same file name under one system gives the same id wherever it
// lies.
std::string rom_game_id(std::string_view system_id, std::string_view file_name) {
  std::string text;
  text.reserve(system_id.size() + 1 + file_name.size());
  text += system_id;
  text += ':';
  text += file_name;
  std::string id(system_id);
  id += '-';
  id += util::sha1_hex_prefix(text, 12);
  return id;
}

std::string custom_exe_id(std::string_view path) {
  // Lower-casing first gives paths that differ only in case the same id.
  return "other-" + util::sha1_hex(util::lower_utf8(path)).substr(0, 12);
}

Json load_index() {
  Json index = read_index_file();
  apply_overlay(index);
  return index;
}

Json load_index(const Json& config) {
  Json index = read_index_file();
  apply_overlay(index, config);
  return index;
}

Json get_game(std::string_view game_id) {
  Json index = read_index_file();
  for (auto& game : index["games"]) {
    if (has_id(game, game_id)) {
      // The index is this call's own copy, so the record can be moved out, and only this one
      // record gets its customisation applied.
      Json found = std::move(game);
      customize::apply(found);
      return found;
    }
  }
  return nullptr;
}

void set_boxart(std::string_view game_id, const std::string& path) {
  // Held from the read to the write; otherwise an edit made in between by another writer would be
  // overwritten.
  std::lock_guard lock(index_writer_mutex());
  Json index = read_index_file();
  for (auto& game : index["games"]) {
    if (has_id(game, game_id)) {
      game["boxart"] = path;
      break;
    }
  }
  write_index_file(index);  // written even when no game matched
}

Json add_custom_game(const Json& entry) {
  Json index;
  {
    std::lock_guard lock(index_writer_mutex());
    Json stored = read_index_file();
    Json games = std::move(stored["games"]);
    const std::string id = entry.is_object() && entry.contains("id") && entry["id"].is_string()
                               ? entry["id"].get<std::string>()
                               : std::string();
    bool present = false;
    // An entry without a text id is compared as the empty id. When the id is already there the
    // stored record stays as it is, but the file is still rewritten.
    for (const auto& game : games) present = present || has_id(game, id);
    if (!present) {
      games.push_back(custom_exe_record(entry.is_object() ? entry : Json::object(), BoxartLookup()));
      sort_games(games);
    }
    index = finish_edit(std::move(games));
  }
  // Laid on after the write, so the caller sees customised records while the file keeps the plain
  // ones. The index is a local copy by now and needs no lock.
  apply_overlay(index);
  return index;
}

Json remove_custom_game(std::string_view game_id) {
  Json index;
  {
    std::lock_guard lock(index_writer_mutex());
    Json stored = read_index_file();
    Json games = Json::array();
    // Records without a text id never match and are kept. An id that names no game still causes a
    // rewrite.
    for (auto& game : stored["games"])
      if (!has_id(game, game_id)) games.push_back(std::move(game));
    index = finish_edit(std::move(games));
  }
  apply_overlay(index);
  return index;
}

}  // namespace lumetra::library
