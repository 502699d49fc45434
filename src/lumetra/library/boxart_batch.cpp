// Recording many box-art paths at once.
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "lumetra/library/library.hpp"
#include "lumetra/library/index_file.hpp"

namespace lumetra::library {

void set_boxarts(const std::vector<std::pair<std::string, std::string>>& paths) {
  if (paths.empty()) return;
  std::unordered_map<std::string, const std::string*> by_id;
  for (const auto& [id, path] : paths) by_id[id] = &path;
  std::lock_guard lock(index_writer_mutex());
  Json index = read_index_file();
  for (auto& game : index["games"]) {
    auto id = game.find("id");
    if (id == game.end() || !id->is_string()) continue;
    auto found = by_id.find(id->get_ref<const std::string&>());
    if (found == by_id.end() || !found->second) continue;
    game["boxart"] = *found->second;
    found->second = nullptr;  // the first game with the id, as set_boxart does
  }
  write_index_file(index);
}

}  // namespace lumetra::library
