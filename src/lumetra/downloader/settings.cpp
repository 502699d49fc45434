/*
 * Reads the service settings from the environment, with a built-in default for each.
 */
#include "lumetra/downloader/settings.hpp"

#include "util/fs.hpp"

namespace lumetra::downloader {
namespace {

// Cuts every trailing slash, so a path such as "/stable/" can be appended without doubling it. The
// default goes through the same trimming, and a value of slashes alone becomes empty.
std::string setting(const char* variable, const char* fallback) {
  std::string value = util::env_or(variable, fallback);
  while (!value.empty() && value.back() == '/') value.pop_back();
  return value;
}

}  // namespace

std::string buildbot_url() { return setting("LUMETRA_BUILDBOT_URL", "https://buildbot.libretro.com"); }
std::string sevenzip_site_url() { return setting("LUMETRA_7ZIP_URL", "https://www.7-zip.org"); }
std::string github_api_url() { return setting("LUMETRA_GITHUB_API_URL", "https://api.github.com"); }
std::string master_url() { return setting("LUMETRA_MASTER_URL", "http://master.lumetra.app:8900"); }
std::string flycast_dojo_owner() { return setting("LUMETRA_FLYCAST_DOJO_OWNER", "blueminder"); }

}  // namespace lumetra::downloader
