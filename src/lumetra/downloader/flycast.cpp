/*
 * Installs Flycast Dojo and adds the BIOS files offered for it. install_flycast_dojo asks GitHub
 * for the latest release, lets pick_flycast_asset choose the archive, downloads it with its
 * digest, replaces the program folder and stores the new path. install_flycast_bios then reads the
 * master server's list and fetches what is absent from the data folder. The two halves treat
 * failure differently: a failed program install throws to the caller, while a BIOS problem is
 * swallowed and the installed program stays usable.
 */
#include "lumetra/downloader/flycast.hpp"

#include <stdexcept>

#include <nlohmann/json.hpp>

#include "lumetra/config/config.hpp"
#include "lumetra/downloader/fetch.hpp"
#include "lumetra/downloader/folders.hpp"
#include "lumetra/downloader/job.hpp"
#include "lumetra/downloader/packages.hpp"
#include "lumetra/downloader/program_files.hpp"
#include "lumetra/master/master.hpp"
#include "lumetra/services/services.hpp"
#include "util/json_text.hpp"
#include "util/json_access.hpp"

namespace lumetra::downloader {

namespace fs = std::filesystem;

namespace {

// The name comes from a downloaded list and is joined to the data folder. With separators, a drive
// colon or ".." the joined path could lead out of that folder, and an absolute name would replace
// it altogether.
bool plain_file_name(const std::string& name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of("/\\:") == std::string::npos;
}

util::http::Options bios_options(double timeout_s, const std::string& token, const std::string& url) {
  auto options = request_options(timeout_s);
  // the account token goes to the master server only, never to a host its list points at
  if (!token.empty() && master::is_master_url(url))
    options.headers.emplace_back("Authorization", "Bearer " + token);
  return options;
}

}  // namespace

fs::path flycast_dir() { return emu_root() / "FlycastDojo"; }

bool _valid_flycast_exe(const fs::path& path) { return valid_program_file(path); }

ReleaseAsset pick_flycast_asset(const Json& release, const Packages& names) {
  // A release that is no object gets end() here, and so ends in the same throw as a release
  // without a fitting asset.
  const auto assets = release.is_object() ? release.find("assets") : release.end();
  if (assets != release.end() && assets->is_array()) {
    for (const auto& asset : *assets) {
      if (!asset.is_object()) continue;
      const std::string name = util::text_member(asset, "name");
      if (!name.ends_with(".zip") || !name.starts_with(names.flycast_asset_prefix)) continue;
      bool other_system = false;
      // The wanted prefix may also fit archives for other systems, so the names to skip are tested
      // as well. The first asset in the release's order that passes both tests is taken.
      for (const auto& prefix : names.flycast_asset_skip) other_system |= name.starts_with(prefix);
      if (!other_system) return {util::text_member(asset, "browser_download_url"), util::text_member(asset, "digest")};
    }
  }
  throw std::runtime_error(names.exe_format == ExeFormat::PE
                               ? "couldn't find a Windows Flycast Dojo build"
                               : "couldn't find a Linux Flycast Dojo build");
}

ReleaseAsset resolve_flycast_dojo_asset() {
  const auto answer = util::http::get(
      services::github_api_url() + "/repos/" + services::flycast_dojo_owner() + "/flycast-dojo/releases/latest",
      request_options(25));
  if (!answer.ok)
    throw std::runtime_error("couldn't look up the latest Flycast Dojo release: " + answer.error);
  const auto release = util::parse(answer.body);
  if (!release) throw std::runtime_error("the Flycast Dojo release record is not valid JSON");
  // An asset without a digest gives an empty string, which _download takes to mean that there is
  // nothing to compare.
  return pick_flycast_asset(*release);
}

std::string resolve_flycast_dojo_url() { return resolve_flycast_dojo_asset().url; }

fs::path install_flycast_dojo(bool force) {
  const fs::path stored = stored_emulator(config::load(), "flycast_dojo");
  // A valid stored program is returned without any lookup, so neither a newer release nor the BIOS
  // list is asked for unless force is set.
  if (!force && _valid_flycast_exe(stored)) return stored;

  const ReleaseAsset asset = resolve_flycast_dojo_asset();
  _set({.stage = "flycast", .message = "Downloading Flycast Dojo\u2026", .pct = 0});
  const fs::path archive = emu_root() / "FlycastDojo.zip";
  _download(asset.url, archive, "Flycast Dojo", asset.digest);

  _set({.stage = "flycast", .message = "Extracting Flycast Dojo\u2026", .pct = 100});
  const std::string& name = packages().flycast_exe;
  // A name with '*' is a search pattern and would read badly in a message, so a description takes
  // its place.
  const std::string display = name.find('*') == std::string::npos ? name : "the Flycast Dojo AppImage";
  const fs::path exe = replace_program_folder(archive, flycast_dir(), name, display);
  store_emulator("flycast_dojo", exe);
  // The BIOS files go beside the executable, so this has to follow the unpacking. The path is
  // stored before it, since the program counts as installed without them.
  install_flycast_bios(exe);
  return exe;
}

void install_flycast_bios(const fs::path& exe) {
  try {
    const fs::path data = exe.parent_path() / "data";
    fs::create_directories(data);
    const std::string token = master::_token();
    const std::string manifest_url = services::master_url() + "/api/bios/flycast";
    const auto answer = util::http::get(manifest_url, bios_options(20, token, manifest_url));
    if (!answer.ok) return;
    // An empty body is read as an empty object, and so as a list with no files; a body that does
    // not parse ends the step.
    const auto manifest = answer.body.empty() ? std::optional<Json>(Json::object()) : util::parse(answer.body);
    if (!manifest || !manifest->is_object()) return;
    const auto files = manifest->find("files");
    if (files == manifest->end() || !files->is_array()) return;
    const std::size_t n = files->size();
    for (std::size_t i = 0; i < n; ++i) {
      const Json& entry = (*files)[i];
      if (!entry.is_object()) continue;
      const std::string name = util::text_member(entry, "name");
      const std::string url = util::text_member(entry, "url");
      std::error_code ec;
      // A file that already exists is kept without comparing its content, so a repeated run
      // fetches only what is absent.
      if (!plain_file_name(name) || url.empty() || fs::exists(data / name, ec)) continue;
      // i is the number of entries already passed, so three files show 0, 33 and 66 percent.
      _set({.stage = "flycast", .message = "Downloading BIOS: " + name, .pct = static_cast<int>(i * 100 / std::max<std::size_t>(1, n))});
      // written through a temporary file: a failed transfer leaves nothing behind
      const auto got = util::http::download(url, data / name, {}, bios_options(60, token, url),
                                            DOWNLOAD_CHUNK);
      if (!got.ok) fs::remove(data / name, ec);
    }
  } catch (const std::exception&) {
    // without BIOS files Flycast still runs the games that need none
  }
}

}  // namespace lumetra::downloader
