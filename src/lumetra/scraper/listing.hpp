#pragma once
// The file listing of a console's thumbnail repository: held in memory for the life of the
// process, kept on disk in cache/list_<system id>.json, fetched from GitHub's git-trees API
// when neither has it. A failed fetch is kept as an empty listing until the caches are cleared.
#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "lumetra/scraper/names.hpp"

namespace lumetra::scraper {

// Sent with every request of the scraper.
inline constexpr double LISTING_TIMEOUT_S = 25.0;

// One repository's names (file names without ".png", in tree order) and the fuzzy index over
// them, built on first use and then shared by every look-up.
class Listing {
 public:
  explicit Listing(std::vector<std::string> names) : names_(std::move(names)) {}
  const std::vector<std::string>& names() const { return names_; }
  bool empty() const { return names_.empty(); }
  const FuzzyIndex& fuzzy() const;

 private:
  std::vector<std::string> names_;
  mutable std::once_flag built_;
  mutable std::unique_ptr<FuzzyIndex> fuzzy_;
};

// The thumbnail repository of a catalog system; empty when the id is unknown or the system
// has no thumbnail collection.
std::string _repo(std::string_view system_id);
// The listing of a catalog system's repository (empty for a system without one). Never fails.
std::shared_ptr<const Listing> _listing(std::string_view system_id);
// The names of the repository's Named_Boxarts folder in a git-trees answer; nullopt when the
// answer is not such a document.
std::optional<std::vector<std::string>> _tree_names(std::string_view answer);
// Empties the memory cache, deletes every cache/list_*.json file; returns how many were deleted.
std::size_t clear_listing_cache();

}  // namespace lumetra::scraper
