/*
 * Supplies the box-art names of a system's thumbnail repository, looking first in memory, then in
 * a JSON file in the cache folder, then at GitHub. What a later source gives is stored in the
 * earlier ones. The mutex covers only the map, not disk or network work, so a slow fetch does not
 * hold up lookups of other systems. Listings are handed out as shared pointers to const, so one in
 * use outlives a cache clear.
 */
#include "lumetra/scraper/listing.hpp"

#include <map>
#include <optional>

#include <nlohmann/json.hpp>

#include "lumetra/config/config.hpp"
#include "lumetra/services/services.hpp"
#include "lumetra/systems/systems.hpp"
#include "platform/files.hpp"
#include "util/fs.hpp"
#include "util/http_client.hpp"
#include "util/json_text.hpp"

namespace lumetra::scraper {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view FOLDER = "Named_Boxarts/";
constexpr std::string_view ENDING = ".png";

std::mutex cache_mutex;
// The transparent comparator lets find take a string_view without building a string.
std::map<std::string, std::shared_ptr<const Listing>, std::less<>> memory;

// clear_listing_cache finds these files by the same "list_" prefix and ".json" ending, so the two
// must change together.
fs::path listing_file(std::string_view system_id) {
  return config::data_dir() / "cache" / ("list_" + std::string(system_id) + ".json");
}

// All or nothing: one entry that is not text rejects the file, and _listing then fetches and
// overwrites it. An empty array is a valid list, not nullopt.
std::optional<std::vector<std::string>> read_disk(const fs::path& file) {
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) return std::nullopt;
  auto parsed = util::parse_file(file.string());
  if (!parsed || !parsed->is_array()) return std::nullopt;
  std::vector<std::string> names;
  names.reserve(parsed->size());
  for (const auto& item : *parsed) {
    if (!item.is_string()) return std::nullopt;
    names.push_back(item.get<std::string>());
  }
  return names;
}

void write_disk(const fs::path& file, const std::vector<std::string>& names) {
  Json list = Json::array();
  for (const auto& name : names) list.push_back(name);
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  platform::atomic_write(file, util::dumps_api(list));  // a failed write only costs a refetch
}

std::vector<std::string> fetch(const std::string& repo) {
  util::http::Options options;
  options.timeout_s = services::timeout(LISTING_TIMEOUT_S);
  options.headers = {{"User-Agent", services::SCRAPER_USER_AGENT}, {"Accept", "application/vnd.github+json"}};
  // Without recursive=1 the answer would hold only top-level entries, and no path would start with
  // FOLDER.
  const std::string url = services::github_api_url() + "/repos/libretro-thumbnails/" +
                          util::http::quote(repo) + "/git/trees/master?recursive=1";
  auto answer = util::http::get(url, options);
  if (!answer.ok || answer.status != 200) return {};
  return _tree_names(answer.body).value_or(std::vector<std::string>{});
}

std::shared_ptr<const Listing> remember(std::string_view system_id, std::vector<std::string> names) {
  auto listing = std::make_shared<const Listing>(std::move(names));
  std::lock_guard lock(cache_mutex);
  memory[std::string(system_id)] = listing;  // of two concurrent fetches, the later one stays
  return listing;
}

}  // namespace

// The index is built on first use, since exact names often make it unnecessary. Concurrent first
// callers wait for one build; if it throws, the next call tries again.
const FuzzyIndex& Listing::fuzzy() const {
  std::call_once(built_, [this] { fuzzy_ = std::make_unique<FuzzyIndex>(names_); });
  return *fuzzy_;
}

std::string _repo(std::string_view system_id) {
  const auto* system = systems::get(system_id);
  if (!system || system->libretro_name.empty()) return {};
  return thumbnail_repo(system->libretro_name);
}

// A malformed entry rejects the whole answer, while a well-formed path outside FOLDER or without
// ENDING is just skipped.
std::optional<std::vector<std::string>> _tree_names(std::string_view answer) {
  auto document = util::parse(answer);
  if (!document || !document->is_object()) return std::nullopt;
  auto tree = document->find("tree");
  if (tree == document->end() || !tree->is_array()) return std::nullopt;
  std::vector<std::string> names;
  for (const auto& entry : *tree) {
    if (!entry.is_object()) return std::nullopt;
    auto path = entry.find("path");
    if (path == entry.end() || !path->is_string()) return std::nullopt;
    const auto& text = path->get_ref<const std::string&>();
    if (text.size() < FOLDER.size() + ENDING.size() || !text.starts_with(FOLDER) ||
        !text.ends_with(ENDING))
      continue;
    // "Named_Boxarts/Tetris.png" has 24 characters; less 14 for the folder and 4 for the ending, 6
    // remain: "Tetris".
    names.push_back(text.substr(FOLDER.size(), text.size() - FOLDER.size() - ENDING.size()));
  }
  return names;
}

// The pointer is never null. A system without a repository gets an empty listing that is neither
// remembered nor written to disk.
std::shared_ptr<const Listing> _listing(std::string_view system_id) {
  {
    std::lock_guard lock(cache_mutex);
    if (auto it = memory.find(system_id); it != memory.end()) return it->second;
  }
  const std::string repo = _repo(system_id);
  if (repo.empty()) return std::make_shared<const Listing>(std::vector<std::string>{});

  const fs::path file = listing_file(system_id);
  if (auto names = read_disk(file)) return remember(system_id, std::move(*names));

  auto names = fetch(repo);
  write_disk(file, names);
  return remember(system_id, std::move(names));
}

std::size_t clear_listing_cache() {
  {
    std::lock_guard lock(cache_mutex);
    memory.clear();
  }
  std::size_t removed = 0;
  std::error_code ec;
  const fs::path folder = config::data_dir() / "cache";
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!name.starts_with("list_") || !name.ends_with(".json")) continue;
    // A separate error code keeps one failed removal from ending the loop, whose condition tests
    // ec.
    std::error_code remove_error;
    if (fs::remove(it->path(), remove_error)) ++removed;
  }
  return removed;
}

}  // namespace lumetra::scraper
