/*
 * Counts unconfirmed starts from the "_boot" record of the configuration and repairs accordingly.
 * self_heal holds the configuration lock from load to save, works out the failure count, then
 * either switches settings back or clears the engine's folder, and writes a new record with
 * "pending" set. If nothing clears that mark before the next call, the count goes up by one.
 * report_line turns the outcome into one line of text.
 */
#include "lumetra/selfheal/selfheal.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <mutex>

#include "lumetra/config/config.hpp"
#include "util/json_access.hpp"

namespace lumetra::selfheal {

namespace fs = std::filesystem;

namespace {

long long int_of(const Json& record, const char* key) {
  auto it = record.find(key);
  if (it == record.end()) return 0;
  if (it->is_boolean()) return it->get<bool>() ? 1 : 0;
  return util::whole_number(*it).value_or(0);
}

bool has(const std::vector<std::string>& list, const char* value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

// A missing key or a value of another type matches neither true nor false, so a setting is
// switched only when it holds exactly the expected boolean.
bool is_exactly(const Json& document, const char* key, bool value) {
  auto it = document.find(key);
  return it != document.end() && it->is_boolean() && it->get<bool>() == value;
}

// Deletes what it can of the folder; files that cannot be deleted stay.
void clear_folder(const fs::path& folder) {
  std::error_code ec;
  fs::remove_all(folder, ec);
  if (!ec) return;
  // When remove_all reports an error, each entry is tried by itself, so one that cannot be deleted
  // does not keep the rest. The paths are collected first because deleting during the walk would
  // change the tree under the iterator.
  std::vector<fs::path> entries;
  for (auto it = fs::recursive_directory_iterator(folder, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
    entries.push_back(it->path());
  // The walk lists a folder before its contents. Reversed, the contents go first, as fs::remove
  // takes a folder only when it is empty.
  std::reverse(entries.begin(), entries.end());
  for (const auto& entry : entries) fs::remove(entry, ec);
  fs::remove(folder, ec);
}

}  // namespace

fs::path engine_data_folder() { return config::data_dir() / "webengine"; }

Outcome self_heal() {
  Outcome out;
  std::lock_guard lock(config::mutex());
  Json document = config::load();
  const Json boot = document.contains("_boot") && document["_boot"].is_object() ? document["_boot"]
                                                                                : Json::object();
  auto pending = boot.find("pending");
  const bool was_pending = pending != boot.end() && pending->is_boolean() && pending->get<bool>();
  // A pending record with "fails" at 1 gives 2; a record that is missing or not pending gives 0.
  out.fails = was_pending ? static_cast<int>(int_of(boot, "fails") + 1) : 0;

  std::vector<std::string> autos;
  auto auto_field = boot.find("auto");
  if (auto_field != boot.end() && auto_field->is_array())
    for (const auto& item : *auto_field)
      if (item.is_string()) autos.push_back(item.get<std::string>());
  const long long tries = int_of(boot, "restore_tries");

  // a record from an earlier build: what it left switched counts as switched by itself
  if (auto_field == boot.end()) {
    if (is_exactly(document, "software_render", true)) autos.push_back("sr");
    if (is_exactly(document, "overlay_enabled", false)) autos.push_back("overlay");
  }

  // A setting is switched back only if it is marked in autos and still holds the switched value,
  // so one changed since is left alone. The marks are dropped either way.
  if (out.fails == 0 && !autos.empty()) {
    if (has(autos, "sr") && is_exactly(document, "software_render", true)) {
      document["software_render"] = false;
      out.actions.push_back(RESTORED_GPU);
    }
    if (has(autos, "overlay") && is_exactly(document, "overlay_enabled", false)) {
      document["overlay_enabled"] = true;
      out.actions.push_back(RESTORED_OVERLAY);
    }
    autos.clear();
  }

  // The first failure clears the folder; the second and later ones clear it again and add the
  // reinstall advice.
  if (out.fails >= 1) {
    std::error_code ec;
    const fs::path folder = engine_data_folder();
    if (fs::exists(folder, ec)) {
      clear_folder(folder);
      out.actions.push_back(CLEARED_CACHE);
    }
    if (out.fails >= 2) out.actions.push_back(REINSTALL_ENGINE);
  }

  // The record is built anew, so other fields of "_boot" are dropped. "auto" is written even when
  // empty; without it the next start would take the settings for those of an earlier build.
  Json record = Json::object();
  record["pending"] = true;
  record["fails"] = out.fails;
  Json list = Json::array();
  for (const auto& a : autos) list.push_back(a);
  record["auto"] = std::move(list);
  record["restore_tries"] = tries;
  document["_boot"] = std::move(record);
  config::save(document);
  return out;
}

std::string report_line(const Outcome& outcome) {
  if (outcome.actions.empty()) return {};
  std::string line = "[self-heal] recovering from " + std::to_string(outcome.fails) + " failed boot(s): ";
  for (std::size_t i = 0; i < outcome.actions.size(); ++i) line += (i ? ", " : "") + outcome.actions[i];
  return line;
}

}  // namespace lumetra::selfheal
