// What to ask IGDB for a game, and how to rank its answers.
#include <algorithm>
#include <map>

#include <nlohmann/json.hpp>

#include "lumetra/igdb/state.hpp"
#include "lumetra/metadata/metadata.hpp"
#include "util/similarity.hpp"
#include "util/trim.hpp"

namespace lumetra::metadata {
namespace {

// Unlike std::isspace this does not depend on the locale and accepts negative char values, as
// UTF-8 bytes can be.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string trim(std::string_view text, std::string_view chars = util::ASCII_SPACE) {
  return std::string(util::trim(text, chars));
}

// Either closer ends a tag, whichever bracket opened it, and nesting is not tracked: "(a (b) c)"
// leaves " c)". A bracket that is never closed stays in the text.
std::string remove_tags(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '(' || text[i] == '[') {
      const auto close = text.find_first_of(")]", i + 1);
      if (close != std::string_view::npos) {
        i = close;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

std::string collapse_space(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    if (is_space(text[i])) {
      while (i < text.size() && is_space(text[i])) ++i;
      out += ' ';
    } else {
      out += text[i++];
    }
  }
  return out;
}

// Every run of optional white space, one of "-:~/", optional white space becomes one space.
std::string join_separators(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t j = i;
    while (j < text.size() && is_space(text[j])) ++j;
    if (j < text.size() && std::string_view("-:~/").find(text[j]) != std::string_view::npos) {
      ++j;
      while (j < text.size() && is_space(text[j])) ++j;
      out += ' ';
      i = j;
    } else {
      out += text[i++];
    }
  }
  return out;
}

// The search resumes at the same position, because the text behind the erased piece has moved up
// to it. piece must not be empty, or the loop would never end.
std::string without(std::string_view text, std::string_view piece) {
  std::string out(text);
  for (auto at = out.find(piece); at != std::string::npos; at = out.find(piece, at))
    out.erase(at, piece.size());
  return out;
}

void add_new(std::vector<std::string>& list, std::string text) {
  if (!text.empty() && std::find(list.begin(), list.end(), text) == list.end())
    list.push_back(std::move(text));
}

double number_or_zero(const Json& result, const char* key) {
  const Json* value = igdb::value_at(result, {key});
  return value && value->is_number() ? value->get<double>() : 0.0;
}

}  // namespace

const std::vector<int>& IGDB_PLATFORMS(std::string_view system_id) {
  static const std::map<std::string, std::vector<int>, std::less<>> table = {
      {"nes", {18}},     {"snes", {19}},     {"n64", {4}},       {"gb", {33}},
      {"gbc", {22}},     {"gba", {24}},      {"nds", {20}},      {"gamecube", {21}},
      {"wii", {5}},      {"genesis", {29}},  {"gg", {35}},       {"saturn", {32}},
      {"dreamcast", {23}}, {"psx", {7}},     {"ps2", {8}},       {"steam", {6}},
  };
  // An unknown system shares this empty list, which turns off both the query filter and the
  // platform bonus in _igdb_score.
  static const std::vector<int> none;
  auto it = table.find(system_id);
  return it == table.end() ? none : it->second;
}

// "Doom (USA) [!]" becomes "Doom". rom_name is used only when the title is empty, and a title made
// of nothing but tags is returned unchanged.
std::string _clean_name(const Json& game) {
  std::string title = igdb::text_at(game, {"title"});
  std::string start = title.empty() ? igdb::text_at(game, {"rom_name"}) : title;
  std::string name = trim(collapse_space(remove_tags(start)), " -:");
  return name.empty() ? title : name;
}

// For "Zelda: Link's Awakening" the texts are that name, "Zelda", "Zelda Link's Awakening" and
// "Zelda: Links Awakening". Double quotes go first, since they delimit the search text in an IGDB
// query.
std::vector<std::string> _igdb_search_candidates(const Json& game) {
  const std::string base = without(_clean_name(game), "\"");
  std::vector<std::string> list;
  list.push_back(base);
  for (std::string_view separator : {" - ", ": ", " : ", " ~ "})
    if (auto at = base.find(separator); at != std::string::npos)
      list.push_back(trim(std::string_view(base).substr(0, at)));
  add_new(list, trim(join_separators(base)));
  add_new(list, without(without(base, "'"), "\u2019"));
  // An empty name leaves no texts at all, and first_answer then sends no request.
  std::erase_if(list, [](const std::string& text) { return text.empty(); });
  return list;
}

std::string _simple_norm(std::string_view text) {
  std::string out;
  // A space is written only when another word follows, so the result has none at either end. Bytes
  // outside ASCII act as gaps: "Zelda: Link's" gives "zelda link s" and "Pokémon" gives "pok mon".
  bool gap = false;
  for (char raw : text) {
    char c = raw >= 'A' && raw <= 'Z' ? static_cast<char>(raw - 'A' + 'a') : raw;
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      if (gap && !out.empty()) out += ' ';
      gap = false;
      out += c;
    } else {
      gap = true;
    }
  }
  return out;
}

// Name similarity is the base, and category, rating count and platform shift it. A category 0
// result with 60 or more ratings on a wanted platform gains 25 + 30 + 20 = 75 points.
double _igdb_score(const Json& result, std::string_view qnorm, const std::vector<int>& plat) {
  const std::string name = _simple_norm(igdb::text_at(result, {"name"}));
  double score = 100 * util::ratio(qnorm, name);
  const Json* category = igdb::value_at(result, {"category"});
  const bool present = category != nullptr;
  const bool integer = present && category->is_number_integer();
  // A category that is present but not an integer becomes -1 and so takes the 40 point penalty,
  // whereas a missing one is treated like category 0.
  const long long value = integer ? category->get<long long>() : -1;
  if (!present || value == 0) score += 25;
  else if (value == 8 || value == 9 || value == 10) score += 10;
  else if (value == 11) score += 5;
  else score -= 40;
  // The cap holds this bonus to 30 points, so a very popular game cannot outrank a much closer
  // name by its ratings alone.
  score += 0.5 * std::min(number_or_zero(result, "total_rating_count"), 60.0);
  if (!plat.empty()) {
    const Json* platforms = igdb::value_at(result, {"platforms"});
    bool on_platform = false;
    if (platforms && platforms->is_array())
      for (const auto& entry : *platforms) {
        // An entry may be an object with an id or the bare id itself.
        const Json* id = entry.is_object() ? igdb::value_at(entry, {"id"}) : &entry;
        if (id && id->is_number_integer() &&
            std::find(plat.begin(), plat.end(), id->get<long long>()) != plat.end())
          on_platform = true;
      }
    // Added once, however many of the platforms match.
    if (on_platform) score += 20;
  }
  return score;
}

}  // namespace lumetra::metadata
