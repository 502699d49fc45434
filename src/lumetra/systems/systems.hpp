#pragma once
// The fixed catalog of consoles (plus the pseudo-systems steam and other) and the guess of
// which system a ROM file belongs to, from the folders it lies in and its extension.
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/json.hpp"

namespace lumetra::systems {

struct System {
  std::string id;
  std::string name;
  std::string manufacturer;
  std::vector<std::string> extensions;  // lower case, no dot
  std::string libretro_name;            // thumbnail/playlist collection; empty when none
  std::string default_core;             // without "_libretro"; empty when RetroArch cannot run it
  std::string icon = "cartridge";
  int year = 0;
  std::string color = "#00b3ff";

  // The nine fields in order, extensions as a list.
  Json to_dict() const;
};

// The catalog in its fixed order (the order of every systems list the program shows).
const std::vector<System>& SYSTEMS();
// system id -> words and phrases by which a folder names it (all lower case)
const std::vector<std::pair<std::string, std::vector<std::string>>>& ALIASES();
// extension -> system chosen when several systems share the extension and no folder decides
const std::vector<std::pair<std::string, std::string>>& EXT_DEFAULT();

// The record, or nullptr for an id outside the catalog.
const System* get(std::string_view id);
// A new list of every record in catalog order.
std::vector<System> all_systems();
// System ids listing the extension (lower-cased, leading dots removed), in catalog order.
std::vector<std::string> candidates_for_ext(std::string_view ext);
// The system of a file with this extension lying in the folder folder_hint (the full path of
// its folder), or nullopt when the file cannot be placed.
std::optional<std::string> guess_system(std::string_view ext, std::string_view folder_hint = "");

// Lower case, every run of characters other than a-z and 0-9 as one space, trimmed.
std::string _normalise_segment(std::string_view segment);
// Score of one normalised folder segment (and its words) against one system's aliases.
int _folder_score(std::string_view normalised, const std::set<std::string_view>& words,
                  std::string_view system_id);
// The system one folder segment names (already normalised), or nullopt.
std::optional<std::string> _segment_system(std::string_view normalised);
// The system named by the innermost naming piece of a folder path, or nullopt.
std::optional<std::string> _folder_system(std::string_view folder_hint);
// The extension-only fallback of guess_system (ext already lower-cased without dots).
std::optional<std::string> _ext_system(std::string_view ext);

}  // namespace lumetra::systems
