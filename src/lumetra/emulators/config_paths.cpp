/*
 * Looks up emulator paths and per-system overrides in a configuration document passed in by the
 * caller, and answers absent entries with empty values instead of failing.
 */
#include "lumetra/emulators/config_paths.hpp"

#include <nlohmann/json.hpp>

#include "platform/exe_search.hpp"
#include "util/json_access.hpp"

namespace lumetra::emulators {

std::string emulator_path(const Json& config, std::string_view key) {
  auto it = config.find("emulator_paths");
  return it == config.end() ? "" : util::text_member(*it, key);
}

bool emulator_installed(const Json& config, std::string_view key) {
  const auto path = emulator_path(config, key);
  return !path.empty() && platform::file_exists(path);
}

Json system_override(const Json& config, std::string_view system_id) {
  auto all = config.find("system_overrides");
  if (all == config.end() || !all->is_object()) return Json::object();
  auto it = all->find(system_id);
  return it != all->end() && it->is_object() ? *it : Json::object();
}

std::string override_executable(const Json& config, const std::string& emulator) {
  auto paths = config.find("emulator_paths");
  // Presence of the key decides, not its value: a key stored with an empty text yields an empty
  // path, and the name itself is used only when the map lacks it.
  if (paths != config.end() && paths->is_object() && paths->contains(emulator))
    return emulator_path(config, emulator);
  return emulator;
}

}  // namespace lumetra::emulators
