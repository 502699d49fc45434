// Close-match search over a console-sized listing of 30,000 release names.
// bench/similarity_reference.py builds the same listing, times Python's difflib on the same
// queries and compares both answers and times.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "lumetra/scraper/names.hpp"
#include "util/similarity.hpp"

namespace {

// The tables are indexed by the random draws, so their order and length are part of the listing:
// adding, removing or moving one entry changes the generated names, and the reference script would
// have to change with it.
const std::vector<std::string> kFranchises = {
    "Super Mario", "Legend of Zelda, The", "Donkey Kong", "Metroid", "Final Fantasy",
    "Pok\u00e9mon", "Sonic the Hedgehog", "Mega Man", "Castlevania", "Street Fighter", "Kirby",
    "Star Fox", "F-Zero", "Contra", "Dragon Quest", "Bomberman", "Tetris", "Pac-Man",
    "Mortal Kombat", "Tales of Phantasia", "Fire Emblem", "Chrono Trigger", "Ninja Gaiden",
    "Double Dragon", "Wario", "Yoshi", "Earthworm Jim", "Spider-Man", "Madden NFL",
    "FIFA Soccer", "NBA Jam", "Tony Hawk's Pro Skater", "Harvest Moon", "Shin Megami Tensei",
    "Gradius", "R-Type", "Bubble Bobble", "Adventure Island", "Lufia",
    "\u30c9\u30e9\u30b4\u30f3\u30af\u30a8\u30b9\u30c8",
};
// Repeated entries here and in kExtras act as weights, since each slot is equally likely to be
// drawn. Removing the duplicates would change the mix of names.
const std::vector<std::string> kNumerals = {"", "", "", "2", "3", "4", "II", "III", "64", "DS",
                                            "Advance"};
const std::vector<std::string> kWords = {
    "World", "Land", "Kart", "Quest", "Adventure", "Legends", "Racing", "Party", "Tournament",
    "Saga", "Chronicles", "Revenge", "Returns", "Deluxe", "Origins", "Heroes", "Island",
    "Galaxy", "Mission", "Dream", "Shadow", "Crystal", "Empire", "Kingdom", "Battle", "Arena",
    "Turbo", "Championship", "Edition", "Zero", "Fusion", "Superstar", "Tactics", "Collection",
    "Mana", "Evermore", "Ruby", "Sapphire", "Minish Cap", "Link to the Past",
};
const std::vector<std::string> kRegions = {"USA",    "Europe", "Japan", "World",
                                           "USA, Europe", "France", "Germany", "Spain",
                                           "Italy",  "Korea",  "Brazil", "Japan, USA"};
const std::vector<std::string> kExtras = {"",         "",        "",         "",
                                          " (Rev 1)", " (Rev 2)", " (Beta)",  " (Proto)",
                                          " (Demo)",  " (En,Fr,De)", " (Virtual Console)",
                                          " (Sample)"};

constexpr std::size_t kCount = 30000;
constexpr std::uint64_t kSeed = 0x4C554D45545241;

// 64-bit LCG; the reference script steps the same generator.
class Rng {
 public:
  // The same seed gives the same sequence of draws, which makes the listing repeatable between
  // runs.
  explicit Rng(std::uint64_t seed) : state_(seed) {}
  // Steps the state modulo 2^64 and takes the top 31 bits, because the low bits of such a
  // generator repeat after short periods. The result lies in 0 to n - 1; n must not be zero.
  std::size_t below(std::size_t n) {
    state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<std::size_t>((state_ >> 33) % n);
  }
  // Takes exactly one draw. The reference points into items, which must not be empty and must
  // outlive its use.
  const std::string& pick(const std::vector<std::string>& items) { return items[below(items.size())]; }

 private:
  std::uint64_t state_;
};

// Built on the first call and shared by the benchmarks, so they search identical names. Nothing
// removes duplicates, so a name can occur more than once.
const std::vector<std::string>& listing() {
  static const std::vector<std::string> names = [] {
    Rng rng(kSeed);
    std::vector<std::string> out;
    out.reserve(kCount);
    for (std::size_t k = 0; k < kCount; ++k) {
      std::string name = rng.pick(kFranchises);
      const std::string& numeral = rng.pick(kNumerals);
      if (!numeral.empty()) name += " " + numeral;
      // The number of draws depends on their results: a name takes 5 draws without a subtitle, 7
      // with one word and 8 with two. An added or skipped draw shifts every name after it.
      if (rng.below(3) != 0) {  // the script picks from [0, 1, 1]
        name += " - " + rng.pick(kWords);
        // Two in three names get a subtitle and a third of those a second word, so about 2/9 of
        // the listing has both. The second word may equal the first.
        if (rng.below(3) == 2) name += " " + rng.pick(kWords);  // from [0, 0, 1]
      }
      const std::string& region = rng.pick(kRegions);  // one draw per statement: fixed order
      name += " (" + region + ")" + rng.pick(kExtras);
      out.push_back(std::move(name));
    }
    return out;
  }();
  return names;
}

void close_match(benchmark::State& state, const char* word, std::size_t n, double cutoff) {
  // Fetched before the loop, so building the listing is not timed.
  const auto& names = listing();
  std::vector<std::string> answer;
  for (auto _ : state) {
    answer = lumetra::util::get_close_matches(word, names, n, cutoff);
    benchmark::DoNotOptimize(answer.data());
  }
  // The label carries the answer of the last iteration. JSON quoting keeps names apart even when
  // they contain commas, as in "(USA, Europe)".
  state.SetLabel(nlohmann::json(answer).dump());
}

// Same order as the reference script's queries.
BENCHMARK_CAPTURE(close_match, rom_name, "Super Mario Kart - Superstar Racing (U) [!]", 1, 0.6)
    ->Unit(benchmark::kMillisecond);
// By difflib's ratio, twice the matching characters over the total length, four letters against
// the shortest possible name, 11 characters as in "Kirby (USA)", reach at most 8 / 15 = 0.53. That
// is below 0.6, so this case times a search that finds nothing.
BENCHMARK_CAPTURE(close_match, one_word, "kart", 1, 0.6)->Unit(benchmark::kMillisecond);
// Asks for up to ten names at a lower cutoff, so more candidates pass than in the two cases above.
BENCHMARK_CAPTURE(close_match, art_search, "Pokemon Crystal Version", 10, 0.4)
    ->Unit(benchmark::kMillisecond);

// The box-art matcher on the same listing: preparing the listing once, then one title.
void fuzzy_index(benchmark::State& state) {
  for (auto _ : state) {
    // The index is local to the iteration, so the time covers its destruction as well as its
    // construction.
    lumetra::scraper::FuzzyIndex index(listing());
    benchmark::DoNotOptimize(&index);
  }
}
BENCHMARK(fuzzy_index)->Unit(benchmark::kMillisecond);

void fuzzy_title(benchmark::State& state, const char* title) {
  // Prepared outside the loop: only the matching of one title is timed here, while fuzzy_index
  // measures the preparation.
  const lumetra::scraper::FuzzyIndex index(listing());
  std::optional<std::string> answer;
  for (auto _ : state) {
    answer = lumetra::scraper::_fuzzy(index, title);
    benchmark::DoNotOptimize(&answer);
  }
  state.SetLabel(answer.value_or("(none)"));
}
BENCHMARK_CAPTURE(fuzzy_title, close, "Super Mario Kart - Superstar Racing (U) [!]")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(fuzzy_title, words, "kart")->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
