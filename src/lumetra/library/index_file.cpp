#include "lumetra/library/index_file.hpp"

#include <stdexcept>

#include <nlohmann/json.hpp>

#include "lumetra/config/config.hpp"
#include "platform/files.hpp"
#include "util/fs.hpp"
#include "util/json_text.hpp"

namespace lumetra::library {
namespace {

// The last parsed file, trusted only while the file has the same identity, size and time:
// every write replaces the file (a new inode), so a changed file is always noticed.
struct Cache {
  std::mutex mutex;
  bool valid = false;
  std::string path;
  platform::FileIdentity identity;
  std::shared_ptr<const Json> index;
};

Cache& cache() {
  static Cache c;
  return c;
}

bool same_file(const Cache& c, const std::string& path, const platform::FileIdentity& id) {
  return c.valid && c.path == path && c.identity == id;
}

// Keeps the two lists of an index; anything else reads as the empty index.
Json normalise(Json parsed) {
  if (!parsed.is_object()) return empty_index();
  Json index = empty_index();
  if (auto s = parsed.find("systems"); s != parsed.end() && s->is_array())
    index["systems"] = std::move(*s);
  if (auto g = parsed.find("games"); g != parsed.end() && g->is_array()) {
    for (auto& game : *g)
      if (game.is_object()) index["games"].push_back(std::move(game));
  }
  return index;
}

}  // namespace

std::filesystem::path index_path() { return config::data_dir() / "library.json"; }

std::mutex& index_writer_mutex() {
  static std::mutex m;
  return m;
}

Json empty_index() {
  Json index = Json::object();
  index["systems"] = Json::array();
  index["games"] = Json::array();
  return index;
}

std::shared_ptr<const Json> read_index_shared() {
  static const auto shared_empty = std::make_shared<const Json>(empty_index());
  const std::string path = index_path().string();
  auto& c = cache();
  const auto before = platform::identity_of(path);
  if (!before) return shared_empty;
  {
    std::lock_guard lock(c.mutex);
    if (same_file(c, path, *before)) return c.index;
  }
  auto text = util::read_file(path);
  if (!text) return shared_empty;
  auto parsed = util::parse(*text);
  if (!parsed) return shared_empty;
  auto index = std::make_shared<const Json>(normalise(std::move(*parsed)));
  // only remember the text when the file did not change while it was read
  const auto after = platform::identity_of(path);
  if (after && *after == *before && after->size == text->size()) {
    std::lock_guard lock(c.mutex);
    c.valid = true;
    c.path = path;
    c.identity = *after;
    c.index = index;
  }
  return index;
}

Json read_index_file() { return *read_index_shared(); }

void write_index_file(const Json& index) {
  std::string error;
  // written out as it is made: the text of a large library is never held whole
  if (!platform::atomic_write_pieces(
          index_path(), [&](const auto& put) { util::dump_file_pieces(index, put); }, &error))
    throw std::runtime_error("cannot write library.json: " + error);
}

}  // namespace lumetra::library
