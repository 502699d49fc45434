/*
 * Picks a RetroArch version, downloads and unpacks it, and records where it landed.
 * install_retroarch takes the version from resolve_ra_version, reports progress to the job record,
 * and then writes the executable and its cores folder to the configuration. The configuration is
 * written only after the executable has been found, so a failed download or extraction leaves the
 * stored path alone.
 */
#include "lumetra/downloader/retroarch.hpp"

#include <algorithm>
#include <array>
#include <mutex>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "lumetra/config/config.hpp"
#include "lumetra/downloader/fetch.hpp"
#include "lumetra/downloader/folders.hpp"
#include "lumetra/downloader/job.hpp"
#include "lumetra/downloader/packages.hpp"
#include "lumetra/services/services.hpp"
#include "lumetra/downloader/sevenzip.hpp"
#include "lumetra/downloader/outside.hpp"

namespace lumetra::downloader {

namespace fs = std::filesystem;

namespace {

using Version = std::array<unsigned long, 3>;

// Reads "N.N.N/" at text[at]; the version and the length read, or nothing.
bool read_version(const std::string& text, std::size_t at, Version& version, std::size_t& length) {
  std::size_t i = at;
  for (int part = 0; part < 3; ++part) {
    const std::size_t start = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    // At most nine digits per part: 999,999,999 fits an unsigned long even where that has 32 bits,
    // so stoul cannot overflow.
    if (i == start || i - start > 9) return false;
    version[part] = std::stoul(text.substr(start, i - start));
    if (part < 2) {
      if (i >= text.size() || text[i] != '.') return false;
      ++i;
    }
  }
  // The slash must be followed by the closing quote, so links to files below a version folder do
  // not match. The length leaves the slash out: 1.19.1/" gives 6.
  if (i + 1 >= text.size() || text[i] != '/' || text[i + 1] != '"') return false;
  length = i - at;
  return true;
}

std::string archive_url(const std::string& version) {
  return services::buildbot_url() + fill(packages().ra_archive, "ver", version);
}

}  // namespace

std::string newest_listed_version(const std::string& listing) {
  static const std::string open = "href=\"";
  std::optional<std::pair<Version, std::string>> best;
  for (auto at = listing.find(open); at != std::string::npos; at = listing.find(open, at + 1)) {
    Version version{};
    std::size_t length = 0;
    const std::size_t start = at + open.size();
    if (!read_version(listing, start, version, length)) continue;
    // Versions compare part by part as numbers, so 1.10.0 beats 1.9.1, which a text comparison
    // would get wrong.
    if (!best || version > best->first) best = {{version, listing.substr(start, length)}};
  }
  return best ? best->second : std::string();
}

std::string resolve_ra_version() {
  const auto listing = util::http::get(services::buildbot_url() + "/stable/", request_options(25));
  // A page that loads but lists no version falls through to the fallbacks too.
  if (listing.ok)
    if (auto newest = newest_listed_version(listing.body); !newest.empty()) return newest;
  for (const auto& version : RA_VERSION_FALLBACKS)
    if (util::http::head(archive_url(version), request_options(20)).status == 200) return version;
  return "1.20.0";
}

bool retroarch_present() {
  const fs::path exe = stored_emulator(config::load(), "retroarch");
  std::error_code ec;
  return !exe.empty() && fs::is_regular_file(exe, ec);
}

fs::path install_retroarch(bool force) {
  // The check is on the stored path alone; an install that the configuration does not name is
  // downloaded again.
  if (!force && retroarch_present()) return stored_emulator(config::load(), "retroarch");

  const std::string version = resolve_ra_version();
  _set({.stage = "retroarch", .message = "Downloading RetroArch " + version + "\u2026", .pct = 0});
  const fs::path archive = emu_root() / "RetroArch.7z";
  _download(archive_url(version), archive, "RetroArch " + version);

  _set({.stage = "retroarch", .message = "Extracting RetroArch\u2026", .pct = 100});
  const fs::path folder = ra_dir();
  // The folder is not emptied first: the archive is unpacked over it, and files it does not
  // contain stay.
  fs::create_directories(folder);
  try {
    _extract_7z(archive, folder);
  } catch (...) {
    std::error_code ec;
    fs::remove(archive, ec);
    throw;
  }
  std::error_code ec;
  fs::remove(archive, ec);

  const auto exe = _find_exe(folder, packages().ra_exe);
  if (!exe) throw std::runtime_error(packages().ra_exe + " not found after extraction");
  if (packages().mark_executable)
    fs::permissions(*exe, fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                    fs::perm_options::add, ec);
  // Taken from where the executable was found, as the archive may put it in a subfolder of its
  // own.
  const fs::path cores = exe->parent_path() / "cores";
  fs::create_directories(cores);
  {
    // Reading the map and writing it back happen under one lock, so an entry stored in between by
    // another holder of this lock is not lost. A missing or malformed map starts as an empty
    // object.
    std::lock_guard lock(config::mutex());
    Json paths = config::load()["emulator_paths"];
    if (!paths.is_object()) paths = Json::object();
    paths["retroarch"] = exe->string();
    config::update(Json{{"emulator_paths", paths}, {"core_dir", cores.string()}});
  }
  carry_retroachievements();
  return *exe;
}

}  // namespace lumetra::downloader
