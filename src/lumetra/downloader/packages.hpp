#pragma once
// What the installers fetch and which files they look for, per operating system: the buildbot's
// archive paths, executable and core file names, where 7-Zip may be found and the rule that
// tells a complete executable from a truncated one.
#include <string>
#include <string_view>
#include <vector>

namespace lumetra::downloader {

enum class ExeFormat { PE, ELF };

struct Packages {
  std::string ra_archive;    // below the buildbot, "{ver}" replaced by the version
  std::string ra_exe;        // file to find below the RetroArch folder after unpacking
  std::string core_archive;  // below the buildbot, "{core}" replaced by the core stem
  std::string core_suffix;   // stem + suffix = the core's file name
  std::vector<std::string> sevenzip_fixed;    // absolute paths tried first
  std::vector<std::string> sevenzip_on_path;  // names looked up on the search path, in order
  std::string sevenzip_fetch;    // file fetched into the emulator root as a last resort; empty: never
  std::string sevenzip_package;  // package to install when no extractor exists and none is fetched
  std::string dolphin_exe;
  std::string flycast_exe;       // may hold one '*' standing for any run of characters
  std::string flycast_asset_prefix;  // the release asset to take starts with this ("" any)
  std::vector<std::string> flycast_asset_skip;  // prefixes of assets built for other systems
  ExeFormat exe_format = ExeFormat::PE;
  bool names_ignore_case = false;  // how the file system compares names
  bool mark_executable = false;    // unpacked programs need their execute bits set
};

const Packages& windows_packages();
const Packages& linux_packages();
// The table of the system this program runs on.
const Packages& packages();

// "{name}" in pattern replaced by value.
std::string fill(std::string_view pattern, std::string_view name, std::string_view value);

}  // namespace lumetra::downloader
