/*
 * Keeps the configured Dolphin on the current netplay build. install_dolphin returns the stored
 * program when it is valid and its marker is recent enough; otherwise it downloads, unpacks, marks
 * and stores a new copy. purge_stale_dolphin applies the same tests to drop an outdated one. The
 * marker has to lie in the executable's own folder, because the check looks for it there.
 */
#include "lumetra/downloader/dolphin.hpp"

#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "lumetra/config/config.hpp"
#include "lumetra/downloader/fetch.hpp"
#include "lumetra/downloader/folders.hpp"
#include "lumetra/downloader/job.hpp"
#include "lumetra/downloader/packages.hpp"
#include "lumetra/downloader/program_files.hpp"
#include "lumetra/services/services.hpp"
#include "util/fs.hpp"

namespace lumetra::downloader {

namespace fs = std::filesystem;

namespace {

// The number after the first "build=", or 1 when the marker names none.
int marker_build(const std::string& text) {
  // A "build=" without digits is passed over for the next one: "build=x build=2" gives 2. The cap
  // of nine digits keeps std::stoi within int, as 999999999 still fits.
  for (auto at = text.find("build="); at != std::string::npos; at = text.find("build=", at + 1)) {
    std::size_t i = at + 6, start = i;
    while (i < text.size() && i - start < 9 && text[i] >= '0' && text[i] <= '9') ++i;
    if (i > start) return std::stoi(text.substr(start, i - start));
  }
  // 1 is below DOLPHIN_BUILD, so a marker without a number counts as outdated.
  return 1;
}

void write_quietly(const fs::path& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

}  // namespace

fs::path dolphin_dir() { return emu_root() / "Dolphin"; }

bool _valid_dolphin_exe(const fs::path& path) { return valid_program_file(path); }

bool _is_lumetra_dolphin(const fs::path& exe) {
  if (exe.empty()) return false;
  const auto marker = util::read_file(exe.parent_path() / DOLPHIN_MARKER);
  return marker && marker_build(*marker) >= DOLPHIN_BUILD;
}

fs::path install_dolphin(bool force) {
  const fs::path stored = stored_emulator(config::load(), "dolphin");
  if (!force && _valid_dolphin_exe(stored) && _is_lumetra_dolphin(stored)) return stored;

  _set({.stage = "dolphin", .message = "Downloading Dolphin (Lumetra netplay build)\u2026", .pct = 0});
  const fs::path archive = emu_root() / "LumetraDolphin.zip";
  _download(services::master_url() + LUMETRA_DOLPHIN_URL, archive, "Dolphin");

  _set({.stage = "dolphin", .message = "Extracting Dolphin\u2026", .pct = 100});
  const std::string& name = packages().dolphin_exe;
  const fs::path exe = replace_program_folder(archive, dolphin_dir(), name, name);

  // Both files belong beside the new executable, so they follow the unpacking. The empty
  // portable.txt makes Dolphin keep its user data there.
  write_quietly(exe.parent_path() / "portable.txt", "");
  write_quietly(exe.parent_path() / DOLPHIN_MARKER,
                "build=" + std::to_string(DOLPHIN_BUILD) +
                    "\r\nLumetra custom Dolphin \u2014 auto-netplay CLI flags + seamless (no lobby "
                    "window).\r\n");
  store_emulator("dolphin", exe);
  return exe;
}

bool purge_stale_dolphin() {
  const fs::path stored = stored_emulator(config::load(), "dolphin");
  if (stored.empty() || !_valid_dolphin_exe(stored) || _is_lumetra_dolphin(stored)) return false;
  // For a Dolphin outside the program's own folder only the link goes; its files stay.
  if (is_inside(stored, dolphin_dir())) {
    std::error_code ec;
    fs::remove_all(dolphin_dir(), ec);
  }
  forget_emulator("dolphin");
  return true;
}

}  // namespace lumetra::downloader
