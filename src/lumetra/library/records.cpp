/*
 * Turns ROM files, user programs and installed Steam games into JSON records of one common shape,
 * then orders them and wraps them into an index. Each record builder takes a box-art lookup, which
 * lists the cover folder once when constructed. make_index derives the systems list from the
 * finished games.
 */
#include "lumetra/library/records.hpp"


#include <algorithm>
#include <numeric>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "lumetra/config/config.hpp"
#include "lumetra/library/titles.hpp"
#include "lumetra/systems/systems.hpp"
#include "platform/files.hpp"
#include "util/json_access.hpp"
#include "util/utf8_text.hpp"

namespace lumetra::library {

// The names are a snapshot: a cover saved later is not seen by this object, and each lookup is a
// set probe instead of a file system call.
BoxartLookup::BoxartLookup() : folder_(config::data_dir() / "cache" / "boxart") {
  platform::FolderListing listing(folder_.string());
  std::string_view name;
  platform::EntryKind kind;
  while (listing.next(name, kind)) names_.insert(std::string(name));
}

Json BoxartLookup::operator()(const std::string& game_id) const {
  if (names_.empty()) return nullptr;  // no box art yet: nothing to look up
  std::string name = game_id + ".png";
  if (!names_.count(name)) return nullptr;
  return (folder_ / name).string();
}

Json rom_record(const std::string& id, const std::string& system, const std::string& folder,
                const RomFile& file, const BoxartLookup& boxart) {
  Json r = Json::object();
  // Keep the number equal to the keys set below; the ROM record has no launcher key, unlike the
  // other two kinds.
  r.get_ref<Json::object_t&>().reserve(7);  // the record's keys, without regrowing
  r["id"] = id;
  r["system"] = system;
  r["title"] = clean_title(file.name);
  r["rom_name"] = std::string(strip_extension(file.name));
  r["file"] = join_path(folder, file.name);
  r["size"] = file.size;
  r["boxart"] = boxart(id);
  return r;
}

Json custom_exe_record(const Json& entry, const BoxartLookup& boxart) {
  const std::string id = util::text_member(entry, "id", "");
  Json r = Json::object();
  r["id"] = id;
  r["system"] = "other";
  // A program without a name is titled "App", while its rom_name stays empty.
  r["title"] = util::text_member(entry, "name", "App");
  r["rom_name"] = util::text_member(entry, "name", "");
  r["file"] = util::text_member(entry, "path", "");
  r["launcher"] = "exe";
  r["size"] = 0;
  r["boxart"] = boxart(id);
  return r;
}

Json steam_record(const steam::InstalledGame& game, const BoxartLookup& boxart) {
  const std::string id = "steam-" + game.appid;
  Json r = Json::object();
  r["id"] = id;
  r["system"] = "steam";
  r["title"] = game.name;
  r["rom_name"] = game.name;
  r["file"] = "";
  r["appid"] = game.appid;
  r["launcher"] = "steam";
  r["size"] = 0;
  r["boxart"] = boxart(id);
  return r;
}

void sort_games(Json& games) {
  // Anything but an array is left untouched, which the array references taken below depend on.
  if (!games.is_array() || games.size() < 2) return;
  // keys made once, the system read in place (the records do not move while sorting)
  struct Key {
    std::string_view system;
    std::string title;
  };
  const auto text_of = [](const Json& map, const char* key) -> std::string_view {
    auto it = map.find(key);
    // A missing or non-text field counts as empty and so sorts first.
    if (it == map.end() || !it->is_string()) return {};
    return it->get_ref<const std::string&>();
  };
  std::vector<Key> keys;
  keys.reserve(games.size());
  for (const auto& g : games) keys.push_back({text_of(g, "system"), util::lower_utf8(text_of(g, "title"))});
  std::vector<std::size_t> order(games.size());
  std::iota(order.begin(), order.end(), 0);
  // Sorts positions, not records, by system and then lower-cased title. Within one system, titles
  // "b" and "A" have the keys "b" and "a", so order becomes 1, 0 and the second record is moved
  // out first. Being stable, it leaves records with equal keys in their earlier order.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    if (keys[a].system != keys[b].system) return keys[a].system < keys[b].system;
    return keys[a].title < keys[b].title;
  });
  Json sorted = Json::array();
  auto& out = sorted.get_ref<Json::array_t&>();
  out.reserve(games.size());
  auto& in = games.get_ref<Json::array_t&>();
  for (auto i : order) out.push_back(std::move(in[i]));
  games = std::move(sorted);
}

// Follows the order of the systems table, not of the games. Games of systems "a", "a", "b" give a
// count of 2 and 1; a system without games is left out, and games whose system is not in the table
// appear in no count.
Json systems_list(const Json& games) {
  std::unordered_map<std::string, int> counts;
  for (const auto& g : games) counts[util::text_member(g, "system", "")]++;
  Json list = Json::array();
  for (const auto& system : systems::SYSTEMS()) {
    auto it = counts.find(system.id);
    if (it == counts.end()) continue;
    Json entry = system.to_dict();
    entry["count"] = it->second;
    list.push_back(std::move(entry));
  }
  return list;
}

Json make_index(Json games) {
  Json index = Json::object();
  // Must come before the next line, which moves the games away.
  index["systems"] = systems_list(games);
  index["games"] = std::move(games);
  return index;
}

}  // namespace lumetra::library
