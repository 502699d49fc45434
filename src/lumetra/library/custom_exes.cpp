// User-added programs: kept in the configuration's custom_exes and shown as games.
#include <mutex>

#include <nlohmann/json.hpp>

#include "lumetra/config/config.hpp"
#include "lumetra/library/library.hpp"
#include "lumetra/library/titles.hpp"

namespace lumetra::library {
namespace {

// Rewrites custom_exes without the entries whose id is id, then with extra when given; one
// read-change-write under the configuration's lock.
void rewrite_custom_exes(const Json& id, const Json* extra) {
  std::lock_guard lock(config::mutex());
  Json exes = Json::array();
  const Json stored = config::load().value("custom_exes", Json::array());
  if (stored.is_array())
    for (const auto& e : stored)
      if (!(e.is_object() && e.value("id", Json()) == id)) exes.push_back(e);
  if (extra) exes.push_back(*extra);
  config::update(Json{{"custom_exes", std::move(exes)}});
}

}  // namespace

CustomExe add_custom_exe(const std::string& path, std::string name) {
  if (name.empty()) name = program_name_from_path(path);
  CustomExe exe{custom_exe_id(path), std::move(name), path};
  const Json entry = Json{{"id", exe.id}, {"name", exe.name}, {"path", exe.path}};
  rewrite_custom_exes(Json(exe.id), &entry);
  add_custom_game(entry);
  return exe;
}

void remove_custom_exe(const Json& id) {
  rewrite_custom_exes(id, nullptr);
  if (id.is_string()) remove_custom_game(id.get<std::string>());
}

}  // namespace lumetra::library
