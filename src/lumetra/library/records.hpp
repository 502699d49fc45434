#pragma once
// Game records of the three kinds, their order and the systems list built from them.
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_set>

#include "lumetra/library/scanner.hpp"
#include "lumetra/steam/steam.hpp"
#include "util/json.hpp"

namespace lumetra::library {

// The box art a record points at: cache/boxart/<id>.png when it exists, else null.
class BoxartLookup {
 public:
  BoxartLookup();  // lists the box-art folder once
  Json operator()(const std::string& game_id) const;

 private:
  std::filesystem::path folder_;
  std::unordered_set<std::string> names_;
};

Json rom_record(const std::string& id, const std::string& system, const std::string& folder,
                const RomFile& file, const BoxartLookup& boxart);
Json custom_exe_record(const Json& entry, const BoxartLookup& boxart);
Json steam_record(const steam::InstalledGame& game, const BoxartLookup& boxart);

// Sorts by system id, then title compared case-insensitively; equal keys keep their order.
void sort_games(Json& games);
// Catalog systems that have games, in catalog order, each with its count.
Json systems_list(const Json& games);
// {"systems": ..., "games": ...} from the games.
Json make_index(Json games);

}  // namespace lumetra::library
