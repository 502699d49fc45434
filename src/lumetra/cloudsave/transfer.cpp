// Status, backup and restore against the master server. A restore keeps every local file it
// replaces in backups/cloudsave/<key>/<local time>/, writes only this game's save files, and
// writes them through temporary files so that a failure leaves the old ones in place.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <fstream>
#include <map>

#include "lumetra/cloudsave/cloudsave.hpp"
#include "lumetra/config/config.hpp"
#include "lumetra/master/master.hpp"
#include "platform/clock.hpp"
#include "platform/files.hpp"
#include "util/base64.hpp"
#include "util/fs.hpp"
#include "util/json_access.hpp"
#include "util/json_text.hpp"
#include "util/paths.hpp"
#include "util/zip.hpp"

namespace fs = std::filesystem;

namespace lumetra::cloudsave {
namespace {

Json failure(const std::string& text) {
  Json out = Json::object();
  out["ok"] = false;
  out["error"] = text;
  return out;
}

std::string cloud_path(const std::string& key) { return "/api/cloudsave/" + key; }

// The last component of an archive entry's name: folder parts (either slash) and a drive
// prefix dropped. Empty when that leaves nothing usable: "", ".", "..", or a NUL inside.
std::string last_component(std::string_view name) {
  // Both slashes count on each system, since the archive may come from another one.
  // "saves\C:Game.srm" becomes "C:Game.srm", then "Game.srm".
  const auto slash = name.find_last_of("/\\");
  if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
  if (name.size() >= 2 && name[1] == ':' &&
      ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z')))
    name.remove_prefix(2);
  if (name.empty() || name == "." || name == ".." || name.find('\0') != std::string_view::npos)
    return {};
  return std::string(name);
}

// The local time as a folder name that sorts after every folder already in key_dir: restores
// within one second get "_002", "_003"… after the stamp.
fs::path new_backup_folder(const fs::path& key_dir) {
  const auto local = platform::local_fields(std::time(nullptr));
  char stamp[32] = "unknown-time";
  if (local) std::strftime(stamp, sizeof stamp, "%Y-%m-%d_%H-%M-%S", &*local);
  // The search takes the highest name with this stamp, not the first free number, because
  // prune_backups removes the lowest names and a reused low number would sort as old.
  std::string latest;
  std::error_code ec;
  for (fs::directory_iterator it(key_dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.starts_with(stamp) && name > latest) latest = name;
  }
  if (latest.empty()) return key_dir / stamp;
  int n = 1;
  // A bare stamp has no number and counts as 1, so the second restore gets "_002"; after "_002"
  // the digits behind the underscore read as 2 and give "_003".
  if (latest.size() > std::strlen(stamp) + 1) n = std::atoi(latest.c_str() + std::strlen(stamp) + 1);
  char suffix[16];
  std::snprintf(suffix, sizeof suffix, "_%03d", std::max(n, 1) + 1);
  return key_dir / (std::string(stamp) + suffix);
}

// Keeps the newest KEPT_BACKUPS folders of a key (names sort by time).
void prune_backups(const fs::path& key_dir) {
  std::vector<fs::path> folders;
  std::error_code ec;
  for (fs::directory_iterator it(key_dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code kind;
    if (it->is_directory(kind)) folders.push_back(it->path());
  }
  if (folders.size() <= KEPT_BACKUPS) return;
  std::sort(folders.begin(), folders.end());
  // With 12 folders and 10 to keep, i runs over 0 and 1, the two oldest. The test adds instead of
  // subtracting, so the unsigned sizes cannot wrap.
  for (std::size_t i = 0; i + KEPT_BACKUPS < folders.size(); ++i) fs::remove_all(folders[i], ec);
}

// The versions this machine uploaded, per key, in the data directory.
fs::path uploads_file() { return config::data_dir() / "backups" / "cloudsave" / "uploads.json"; }

// A missing or malformed file reads as an empty object: parse is told not to throw, and its
// discarded value is no object.
Json read_uploads() {
  const auto text = util::read_file(uploads_file());
  Json parsed = text ? Json::parse(*text, nullptr, false) : Json();
  return parsed.is_object() ? parsed : Json::object();
}

// Notes a version number the server gave to an upload, so that versions can mark it as made here.
// The lock covers reading, changing and writing the file, or two uploads at once could lose one
// entry. Each key keeps its last 50 numbers; the 51st pushes out the oldest.
void remember_upload(const std::string& key, const Json& reply) {
  const Json& version = util::member(reply, "version");
  if (!version.is_number_integer()) return;
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  Json uploads = read_uploads();
  Json& list = uploads[key];
  if (!list.is_array()) list = Json::array();
  list.push_back(version);
  while (list.size() > 50) list.erase(list.begin());
  std::error_code ec;
  fs::create_directories(uploads_file().parent_path(), ec);
  platform::atomic_write(uploads_file(), util::dumps_file(uploads));
}

// One accepted archive entry, unpacked: a bare file name without folders, each name once in the
// list.
struct Incoming {
  std::string name;
  std::string data;
};

// Writes the accepted entries into dest after keeping a copy of each file they replace.
Json restore_into(const fs::path& dest, const std::string& key, const std::vector<Incoming>& files,
                  int skipped) {
  // 1. the copies of what will be replaced
  std::string backup_text;
  // The copies are made before anything is written to dest, so a failure in this step leaves the
  // local saves as they were.
  std::vector<const Incoming*> replacing;
  for (const auto& file : files) {
    std::error_code ec;
    if (fs::exists(dest / util::u8path(file.name), ec)) replacing.push_back(&file);
  }
  if (!replacing.empty()) {
    const fs::path key_dir = config::data_dir() / "backups" / "cloudsave" / key;
    const fs::path folder = new_backup_folder(key_dir);
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return failure("cannot keep a copy of the local saves: " + ec.message());
    for (const Incoming* file : replacing) {
      fs::copy_file(dest / util::u8path(file->name), folder / util::u8path(file->name),
                    fs::copy_options::overwrite_existing, ec);
      if (ec) {
        fs::remove_all(folder, ec);
        return failure("cannot keep a copy of " + file->name + ": " + ec.message());
      }
    }
    // Pruned only once the new copy is complete; a restore that fails before this point costs no
    // older backup.
    prune_backups(key_dir);
    backup_text = folder.string();
  }
  // 2. every new file written beside its target first, then all renamed into place
  std::vector<std::pair<fs::path, fs::path>> ready;
  auto discard = [&] {
    std::error_code ec;
    for (const auto& [temp, target] : ready) fs::remove(temp, ec);
  };
  for (const auto& file : files) {
    const fs::path target = dest / util::u8path(file.name);
    // In the same folder as the target, so that the rename stays within one file system. The
    // process number keeps two running programs apart, and the ending is no save name, so
    // find_files passes over a leftover.
    const fs::path temp = dest / fs::path("." + file.name + ".restore-" +
                                            std::to_string(platform::current_pid()));
    const int error = platform::write_file_synced(temp, file.data);
    if (error != 0) {
      // This file is not in ready yet, so discard would miss it.
      std::error_code ec;
      fs::remove(temp, ec);
      discard();
      return failure("cannot write " + file.name + ": " + std::generic_category().message(error));
    }
    ready.emplace_back(temp, target);
  }
  // Reached only when every file is fully written. The renames go one by one: should one fail, the
  // files before it already hold the cloud's content, and their former content is in the backup
  // folder.
  for (std::size_t i = 0; i < ready.size(); ++i) {
    std::error_code ec;
    fs::rename(ready[i].first, ready[i].second, ec);
    if (ec) {
      for (std::size_t j = i; j < ready.size(); ++j) fs::remove(ready[j].first, ec);
      return failure("cannot write " + ready[i].second.filename().string() + ": " + ec.message());
    }
  }
  Json out = Json::object();
  out["ok"] = true;
  // Zero is possible: an archive with no fitting entry still ends in ok, with the refused ones in
  // skipped.
  out["files"] = files.size();
  out["skipped"] = skipped;
  out["backup"] = backup_text;
  return out;
}

}  // namespace

Json status(const Json& game) {
  Json out = Json::object();
  out["local_files"] = find_files(game).size();
  Json cloud = Json::object();
  cloud["exists"] = false;
  cloud["updated"] = 0;
  // A server that cannot be reached looks the same as one without a copy; the local count is
  // answered either way.
  try {
    const Json info = master::_master_get_json(cloud_path(game_key(game)) + "/info");
    cloud["exists"] = util::truthy_member(info, "exists");
    const Json& updated = util::member(info, "updated");
    if (updated.is_number()) cloud["updated"] = updated;
  } catch (const std::exception&) {
  }
  out["cloud"] = cloud;
  return out;
}

Json _push(const Json& game, bool automatic) {
  if (!enabled() || master::_token().empty()) return failure("cloud saves off / not signed in");
  const auto files = find_files(game);
  if (files.empty()) return failure("no local saves to back up");
  std::vector<util::zip::Entry> entries;
  for (const auto& path : files) {
    auto bytes = util::read_file(path);
    if (!bytes) continue;
    // Only the bare name is stored. Which folder a save came from is not recorded, and _pull puts
    // everything into the ROM's folder.
    entries.push_back({path.filename().string(), {}, std::move(*bytes)});
  }
  const auto archive = util::zip::build(entries);
  if (!archive.ok) return failure(archive.error);
  // Measured on the zip itself; the base64 text sent is a third larger, about 85 MiB for a full
  // 64.
  if (archive.bytes.size() > MAX_ARCHIVE_BYTES)
    return failure("the saves are too large to back up (" +
                   std::to_string(archive.bytes.size() >> 20) + " MiB; the limit is " +
                   std::to_string(MAX_ARCHIVE_BYTES >> 20) + " MiB)");
  Json body = Json::object();
  body["data"] = "data:application/zip;base64," + util::base64_encode(archive.bytes);
  const std::string key = game_key(game);
  try {
    const auto request = master::_req(cloud_path(key), util::dumps_api(body), "POST");
    // The last argument bounds the whole transfer and is set for the automatic paths; a backup the
    // user asked for passes 0 there.
    const Json reply = master::parse_reply(
        master::send(request, TRANSFER_TIMEOUT_S, automatic ? TRANSFER_TIMEOUT_S : 0));
    remember_upload(key, reply);
  } catch (const std::exception& e) {
    return failure(e.what());
  }
  Json out = Json::object();
  out["ok"] = true;
  out["files"] = files.size();
  return out;
}

Json _pull(const Json& game, std::int64_t version, bool automatic) {
  // The cloud_saves setting is not asked here, unlike in _push: a restore the user picks works
  // with it off, and auto_pull_if_absent tests it itself.
  if (master::_token().empty()) return failure("not signed in");
  const std::string file = util::text_member(game, "file");
  const fs::path rom = util::u8path(file);
  std::error_code ec;
  if (file.empty() || !fs::is_directory(rom.parent_path(), ec)) return failure("ROM folder missing");
  const std::string key = game_key(game);
  std::string path = cloud_path(key);
  if (version > 0) path += "/versions/" + std::to_string(version);
  const auto reply =
      master::send(master::_req(path), TRANSFER_TIMEOUT_S, automatic ? TRANSFER_TIMEOUT_S : 0);
  // Tested before ok, so that a game without a cloud copy gets its own message.
  if (reply.status == 404) return failure("no cloud save");
  if (!reply.ok) return failure(reply.error);

  const auto listing = util::zip::list_bytes(reply.body);
  if (!listing.ok) return failure(listing.error);
  const std::string stem = rom.stem().string();
  std::vector<Incoming> accepted;
  int skipped = 0;
  std::uint64_t unpacked = 0;
  for (const auto& member : listing.members) {
    const std::string name = last_component(member.name);
    if (member.is_dir && name.empty()) continue;  // a folder entry holds nothing to restore
    if (name.empty() || member.is_dir || member.is_symlink || !is_save_of(name, stem)) {
      ++skipped;
      continue;
    }
    // The listed size is added before the entry is unpacked, so the limit stops the work early. No
    // file has been touched yet, whichever return is taken in this loop.
    unpacked += member.size;
    if (unpacked > MAX_RESTORE_BYTES) return failure("the cloud copy is too large to restore");
    auto data = util::zip::read_bytes(reply.body, member.name);
    if (!data.ok) return failure(data.error);
    // "a/Game.srm" and "b/Game.srm" both reduce to "Game.srm". One item per name means one
    // temporary file and one rename per target in restore_into.
    auto same = std::find_if(accepted.begin(), accepted.end(),
                             [&](const Incoming& in) { return in.name == name; });
    if (same != accepted.end()) same->data = std::move(data.data);  // the later entry wins
    else accepted.push_back({name, std::move(data.data)});
  }
  return restore_into(rom.parent_path(), key, accepted, skipped);
}

Json push(const Json& game) { return _push(game, false); }
Json pull(const Json& game, std::int64_t version) { return _pull(game, version, false); }

Json versions(const Json& game) {
  const std::string key = game_key(game);
  Json listed;
  try {
    listed = master::_master_get_json(cloud_path(key) + "/versions");
  } catch (const std::exception& e) {
    return failure(e.what());
  }
  const Json uploads = read_uploads();
  const Json& mine = util::member(uploads, key);
  Json list = Json::array();
  const Json& versions = util::member(listed, "versions");
  if (versions.is_array()) {
    for (const auto& v : versions) {
      if (!v.is_object()) continue;
      Json item = Json::object();
      item["version"] = util::member(v, "version");
      item["updated"] = util::member(v, "updated");
      item["size"] = util::member(v, "size");
      // True when remember_upload noted this number on this machine; one older than its last 50
      // uploads for the key shows false.
      item["here"] = mine.is_array() &&
                     std::find(mine.begin(), mine.end(), util::member(v, "version")) != mine.end();
      list.push_back(item);
    }
  }
  Json out = Json::object();
  out["ok"] = true;
  out["versions"] = list;
  return out;
}

}  // namespace lumetra::cloudsave
