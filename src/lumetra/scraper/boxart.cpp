#include "lumetra/scraper/boxart.hpp"

#include <chrono>
#include <utility>

#include <nlohmann/json.hpp>

#include "lumetra/config/config.hpp"
#include "lumetra/library/library.hpp"
#include "lumetra/scraper/download.hpp"
#include "lumetra/scraper/listing.hpp"
#include "lumetra/scraper/names.hpp"
#include "lumetra/services/services.hpp"

namespace lumetra::scraper {
namespace fs = std::filesystem;

namespace {

// A field as text: a text as it is, an integer (a Steam app id) in decimal, else empty.
std::string text_or_number(const Json& game, const char* key) {
  auto it = game.find(key);
  if (it == game.end()) return {};
  if (it->is_string()) return it->get<std::string>();
  if (it->is_number_integer()) return std::to_string(it->get<long long>());
  return {};
}

bool has_art(const Json& game) {
  auto it = game.find("boxart");
  return it != game.end() && !it->is_null() && !(it->is_string() && it->get_ref<const std::string&>().empty());
}

// Game ids become file names: anything that could leave the folder gets no file at all.
bool safe_file_stem(std::string_view id) {
  if (id.empty() || id == "." || id == "..") return false;
  for (char c : id)
    if (c == '/' || c == '\\' || c == ':' || c == '\0') return false;
  return true;
}

// The first url that gives an image. A url without any answer ends the search: the other
// candidates live on the same host, and each would wait out the same time-out.
std::optional<std::string> first_success(const std::vector<std::string>& urls, const fs::path& dest,
                                         bool& unreachable) {
  for (const auto& url : urls) {
    switch (_download_art(url, dest)) {
      case Download::saved:
        return dest.string();
      case Download::unreachable:
        unreachable = true;
        return std::nullopt;
      case Download::missing:
        break;
    }
  }
  return std::nullopt;
}

// fetch_boxart, telling also whether a source was out of reach.
std::optional<std::string> fetch_art(const Json& game, bool force, bool& unreachable) {
  if (!game.is_object()) return std::nullopt;
  const std::string id = text_or_number(game, "id");
  if (!safe_file_stem(id)) return std::nullopt;
  const fs::path dest = boxart_dir() / (id + ".png");
  std::error_code ec;
  if (!force && fs::exists(dest, ec)) return dest.string();

  if (const std::string appid = steam_appid(game); !appid.empty())
    return first_success(steam_art_urls(appid), dest, unreachable);

  const std::string system = text_or_number(game, "system");
  const std::string repo = _repo(system);
  if (repo.empty()) return std::nullopt;
  const std::string title = text_or_number(game, "title");
  const std::string rom_name = text_or_number(game, "rom_name");
  if (auto path = first_success(boxart_url(system, title, rom_name), dest, unreachable)) return path;
  if (unreachable) return std::nullopt;

  auto listing = _listing(system);
  if (listing->empty()) return std::nullopt;
  auto name = _fuzzy(listing->fuzzy(), rom_name.empty() ? title : rom_name);
  if (!name) return std::nullopt;
  return first_success({services::github_raw_url() + _raw_path(repo, *name)}, dest, unreachable);
}

}  // namespace

fs::path boxart_dir() {
  fs::path dir = config::data_dir() / "cache" / "boxart";
  std::error_code ec;
  fs::create_directories(dir, ec);
  return dir;
}

std::vector<std::string> boxart_url(std::string_view system_id, std::string_view title,
                                    std::string_view rom_name) {
  const std::string repo = _repo(system_id);
  if (repo.empty()) return {};
  const std::string base = services::github_raw_url();
  std::vector<std::string> urls;
  for (const auto& name : _candidates(title, rom_name)) urls.push_back(base + _raw_path(repo, name));
  return urls;
}

std::vector<std::string> steam_art_urls(std::string_view appid) {
  const std::string base = services::steam_cdn_url() + "/steam/apps/" + std::string(appid);
  return {base + "/library_600x900.jpg", base + "/header.jpg"};
}

std::string steam_appid(const Json& game) {
  if (!game.is_object() || text_or_number(game, "launcher") != "steam") return {};
  return text_or_number(game, "appid");
}

std::optional<std::string> fetch_boxart(const Json& game, bool force) {
  bool unreachable = false;
  return fetch_art(game, force, unreachable);
}

ScrapeResult scrape_all(const ScrapeProgress& progress, const std::function<bool()>& stop) {
  const Json index = library::load_index();
  ScrapeResult result;
  const auto games_it = index.find("games");
  if (games_it == index.end() || !games_it->is_array()) return result;
  const Json& games = *games_it;
  result.total = games.size();

  // Finds go into the index in batches: one rewrite of library.json per game would make a
  // large scrape quadratic. A batch is written at least every RECORD_INTERVAL and at the end;
  // art fetched before an interruption stays in the cache and is picked up without network.
  constexpr auto RECORD_INTERVAL = std::chrono::seconds(2);
  std::vector<std::pair<std::string, std::string>> pending;
  auto last_record = std::chrono::steady_clock::now();
  auto record = [&] {
    library::set_boxarts(pending);
    pending.clear();
    last_record = std::chrono::steady_clock::now();
  };

  std::size_t done = 0;
  std::size_t out_of_reach = 0;  // games in a row that got no answer at all
  for (const auto& game : games) {
    if (stop && stop()) break;
    if (out_of_reach >= UNREACHABLE_GAMES) {
      result.unreachable = true;
      break;
    }
    if (game.is_object() && !has_art(game)) {
      bool unreachable = false;
      if (auto path = fetch_art(game, false, unreachable)) {
        pending.emplace_back(text_or_number(game, "id"), *path);
        ++result.fetched;
      }
      out_of_reach = unreachable ? out_of_reach + 1 : 0;
    }
    if (!pending.empty() && std::chrono::steady_clock::now() - last_record >= RECORD_INTERVAL) record();
    ++done;
    if (progress) progress(done, result.total, game.is_object() ? text_or_number(game, "title") : "");
  }
  record();
  return result;
}

}  // namespace lumetra::scraper
