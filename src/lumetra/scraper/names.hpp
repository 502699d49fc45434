#pragma once
// Naming rules of the box-art scraper: the file names the libretro-thumbnails collection uses,
// the title normaliser, acronyms, release-variant preference and the fuzzy resolution of a
// title against a repository's file listing. Pure functions; no network, no files.
#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace lumetra::scraper {

// Characters the thumbnail file names cannot contain; each becomes "_".
inline constexpr std::string_view ILLEGAL = "&*/:`<>?\\|";
// Words left out of acronyms.
inline constexpr std::string_view STOP[] = {"to", "a", "and", "of", "the"};
// Words that mark a release variant nobody wants as cover art.
inline constexpr std::string_view PENALTY[] = {"beta",   "demo",  "proto",          "debug",
                                                "kiosk",  "sample", "virtual console"};

// The title as a thumbnail file name: illegal characters replaced, white space trimmed.
std::string _libretro_name(std::string_view title);
// Exact file names (without ".png") to try for a game, in order.
std::vector<std::string> _candidates(std::string_view title, std::string_view rom_name);
// Lower-case ASCII words separated by single spaces, bracketed tags removed.
std::string _norm(std::string_view text);
// First letter of each normalised word that is not a stop word.
std::string _acronym(std::string_view name);
// Preference of a release name: higher is better.
int _variant_score(std::string_view name);

// Repository name of a console's thumbnails: its libretro name with spaces as "_".
std::string thumbnail_repo(std::string_view libretro_name);
// Percent-encodes the UTF-8 bytes of text; letters, digits and "_.-~/" stay as they are.
std::string _quote(std::string_view text);
// Path of a box-art file on the raw-file host, below its base address.
std::string _raw_path(std::string_view repo, std::string_view name);

// Hashes std::string and std::string_view alike, so look-ups by view build no string.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const noexcept {
    return std::hash<std::string_view>{}(text);
  }
};

// Key -> best release name, keys in first-seen order, O(1) lookup.
class VariantMap {
 public:
  const std::vector<std::string>& keys() const { return keys_; }
  std::size_t size() const { return keys_.size(); }
  bool empty() const { return keys_.empty(); }
  // The name stored under key, or null.
  const std::string* find(std::string_view key) const;
  // The name stored under the key at position (keys() order).
  const std::string& name_at(std::size_t position) const { return names_[position]; }

  void reserve(std::size_t count);
  // _pick with the name's variant score already known.
  void pick(std::string_view key, std::string_view name, int score);

 private:
  std::vector<std::string> keys_;
  std::vector<std::string> names_;
  std::vector<int> scores_;
  std::unordered_map<std::string, std::size_t, TextHash, std::equal_to<>> index_;
};

// Stores name under key when the key is new or name scores strictly higher than the stored one.
void _pick(VariantMap& map, std::string_view key, std::string_view name);

// A repository listing prepared once for many fuzzy look-ups.
class FuzzyIndex {
 public:
  explicit FuzzyIndex(std::span<const std::string> listing);

  const VariantMap& by_norm() const { return by_norm_; }
  const VariantMap& by_acronym() const { return by_acronym_; }
  bool empty() const { return by_norm_.empty(); }
  // Positions (in by_norm() order) of the keys that contain word, ascending.
  const std::vector<std::size_t>* keys_with_word(std::string_view word) const;

 private:
  VariantMap by_norm_;
  VariantMap by_acronym_;
  std::unordered_map<std::string, std::vector<std::size_t>, TextHash, std::equal_to<>> word_index_;
};

// The repository name that best stands for title, or nullopt: close match of the normalised
// title (cutoff 0.6), else the shortest key holding all its words, else its acronym.
std::optional<std::string> _fuzzy(const FuzzyIndex& index, std::string_view title);
std::optional<std::string> _fuzzy(std::span<const std::string> listing, std::string_view title);

}  // namespace lumetra::scraper
