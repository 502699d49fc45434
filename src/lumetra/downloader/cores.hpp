#pragma once
// The libretro cores the library needs, and their installation from the buildbot.
#include <optional>
#include <string>
#include <vector>

#include "util/json.hpp"

namespace lumetra::downloader {

// One core per system present in the library (the per-system override's core, else the
// system's default core), without duplicates, sorted.
std::vector<std::string> needed_cores();
// The core a game record needs; nullopt when its system has none.
std::optional<std::string> core_for_game(const Json& game);

// A core stem names a buildbot file and a file in the core folder: letters, digits and '_' only.
bool valid_core_stem(const std::string& stem);

struct CoreResult {
  std::vector<std::string> installed;  // installed now or found present
  std::vector<std::string> failed;
  std::vector<std::string> reasons;  // why each failed core failed, in the order of failed
  // for each failed core, in the order of failed: the distribution's package that provides it
  // ("" when none does) when only the package manager can install it, else nullopt
  std::vector<std::optional<std::string>> packages;
};
// Installs each core not yet in the core folder; a failed core is listed and the rest go on.
CoreResult install_cores(const std::vector<std::string>& stems);

}  // namespace lumetra::downloader
