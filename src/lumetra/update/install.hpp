#pragma once
// What kind of install the running program is, and the files that say so. A packaged build
// carries the marker file "lumetra-package.json" beside its executable (an archive unpacked
// into a folder of the user's) or in <prefix>/share/lumetra (a system package such as the
// .deb); a program without one runs from a build tree.
#include <filesystem>
#include <optional>
#include <string>

namespace lumetra::update {

// This build's version as the update check compares it.
inline constexpr const char* CLIENT_VERSION = "1.3.3";
inline constexpr const char* MARKER_FILE = "lumetra-package.json";
// The public key that update packages must be signed with, when the build has none of its own.
inline constexpr const char* KEY_FILE = "update-key.pem";

enum class InstallKind {
  development,  // a build tree: never updates itself, no self-heal
  archive,      // an unpacked archive in a folder the user owns: updates itself
  system,       // installed by the package manager: updates come through it
};

struct Install {
  InstallKind kind = InstallKind::development;
  std::filesystem::path folder;  // the executable's folder
  std::filesystem::path marker;  // the marker file; empty for a development build
  std::string version = CLIENT_VERSION;  // the marker's "version" when it has one
};

// Looks at the executable's folder: its marker (kind "archive" unless it says "system"), else
// <folder>/../share/lumetra's marker (always a system install), else a development build.
Install detect_install(const std::filesystem::path& executable_dir);
bool is_packaged(const Install& install);

// The marker's text for a package of this kind and version.
std::string marker_text(InstallKind kind, const std::string& version);

}  // namespace lumetra::update
