/*
 * Decides from marker files on disk how the running program was installed, and writes the text of
 * such a marker. detect_install probes two places through read_marker, which answers nullopt for
 * no file and an empty object for an unreadable one, and fills an Install from the first hit.
 */
#include "lumetra/update/install.hpp"

#include <nlohmann/json.hpp>

#include "util/json_access.hpp"
#include "util/json_text.hpp"

namespace lumetra::update {

namespace fs = std::filesystem;

namespace {

std::optional<Json> read_marker(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return std::nullopt;
  auto parsed = util::parse_file(path.string());
  // a marker that cannot be read still marks a packaged build
  if (!parsed || !parsed->is_object()) return Json::object();
  return parsed;
}

}  // namespace

Install detect_install(const fs::path& executable_dir) {
  Install install;
  install.folder = executable_dir;
  const fs::path beside = executable_dir / MARKER_FILE;
  const fs::path shared = executable_dir.parent_path() / "share" / "lumetra" / MARKER_FILE;
  std::optional<Json> marker;
  // The marker beside the executable wins, and the shared one is read only when that is missing.
  // For an executable in /usr/bin the shared path is /usr/share/lumetra.
  if ((marker = read_marker(beside))) {
    install.marker = beside;
    install.kind = util::text_member(*marker, "kind") == "system" ? InstallKind::system
                                                                   : InstallKind::archive;
  } else if ((marker = read_marker(shared))) {
    install.marker = shared;
    install.kind = InstallKind::system;
  } else {
    return install;
  }
  const std::string version = util::text_member(*marker, "version");
  // A marker without a version leaves the CLIENT_VERSION default in place.
  if (!version.empty()) install.version = version;
  return install;
}

bool is_packaged(const Install& install) { return install.kind != InstallKind::development; }

std::string marker_text(InstallKind kind, const std::string& version) {
  Json marker = Json::object();
  marker["packaged"] = true;
  marker["kind"] = kind == InstallKind::system ? "system" : "archive";
  marker["version"] = version;
  return util::dumps_file(marker);
}

}  // namespace lumetra::update
