/*
 * Finds or fetches a 7-Zip program and runs it to unpack an archive. _extract_7z asks
 * _sevenzip_exe for the program on each call, so an extraction may begin with a download.
 */
#include "lumetra/downloader/sevenzip.hpp"

#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "lumetra/downloader/fetch.hpp"
#include "lumetra/downloader/folders.hpp"
#include "lumetra/downloader/job.hpp"
#include "lumetra/downloader/packages.hpp"
#include "lumetra/services/services.hpp"
#include "platform/console.hpp"
#include "platform/exe_search.hpp"

namespace lumetra::downloader {

namespace fs = std::filesystem;

fs::path _sevenzip_exe() {
  const Packages& names = packages();
  std::error_code ec;
  // Fixed install places come first, then the search path; a download is the last resort, and only
  // where the profile names a file to fetch.
  for (const auto& fixed : names.sevenzip_fixed)
    if (fs::is_regular_file(fixed, ec)) return fixed;
  for (const auto& name : names.sevenzip_on_path)
    if (auto found = platform::find_on_path(name)) return *found;
  if (names.sevenzip_fetch.empty())
    throw std::runtime_error("7-Zip is not installed: install the " + names.sevenzip_package +
                             " package (it provides the 7zz program) and try again");
  const fs::path local = emu_root() / names.sevenzip_fetch;
  // A copy fetched earlier is used again. Only the message is updated here, so the job's stage and
  // bar stay as the caller set them.
  if (!fs::is_regular_file(local, ec)) {
    _set({.message = "Fetching 7-Zip extractor\u2026"});
    _download(services::sevenzip_site_url() + "/a/" + names.sevenzip_fetch, local, "7-Zip extractor");
  }
  return local;
}

void _extract_7z(const fs::path& archive, const fs::path& target) {
  fs::create_directories(target);
  // The target follows "-o" without a space, as 7-Zip requires; "-y" answers its prompts, which
  // nobody could do here.
  const auto run = platform::run_console(
      {_sevenzip_exe().string(), "x", archive.string(), "-o" + target.string(), "-y"});
  if (!run.started) throw std::runtime_error("could not run 7-Zip: " + run.error);
  if (run.exit_code != 0) {
    const std::string& out = run.output;
    // Only the last 400 bytes are kept, since the extractor reports its errors near the end.
    const std::string tail = out.size() > 400 ? out.substr(out.size() - 400) : out;
    throw std::runtime_error("7-Zip extraction failed (code " + std::to_string(run.exit_code) +
                             "): " + tail);
  }
}

}  // namespace lumetra::downloader
