/*
 * Resolves service addresses and repository owners from environment variables with built-in
 * defaults. The getters all go through one helper and keep nothing between calls, so a changed
 * variable takes effect on the next call. The time-out function stands apart: it treats its
 * variable as an upper limit, not as a replacement.
 */
#include "lumetra/services/services.hpp"

#include <cstdlib>

#include "util/fs.hpp"

namespace lumetra::services {
namespace {

std::string setting(const char* name, const char* fallback) {
  std::string value = util::env_or(name, fallback);
  while (!value.empty() && value.back() == '/') value.pop_back();
  return value;
}

}  // namespace

std::string master_url() { return setting("LUMETRA_MASTER_URL", "http://master.lumetra.app:8900"); }
std::string buildbot_url() { return setting("LUMETRA_BUILDBOT_URL", "https://buildbot.libretro.com"); }
std::string sevenzip_site_url() { return setting("LUMETRA_7ZIP_URL", "https://www.7-zip.org"); }
std::string flycast_dojo_owner() { return setting("LUMETRA_FLYCAST_DOJO_OWNER", "blueminder"); }
std::string github_url() { return setting("LUMETRA_GITHUB_URL", "https://github.com"); }
std::string vigembus_owner() { return setting("LUMETRA_VIGEMBUS_OWNER", "nefarius"); }
std::string github_api_url() { return setting("LUMETRA_GITHUB_API_URL", "https://api.github.com"); }
std::string github_raw_url() {
  return setting("LUMETRA_GITHUB_RAW_URL", "https://raw.githubusercontent.com");
}
std::string steam_cdn_url() {
  return setting("LUMETRA_STEAM_CDN_URL", "https://cdn.cloudflare.steamstatic.com");
}
std::string igdb_api_url() { return setting("LUMETRA_IGDB_API_URL", "https://api.igdb.com"); }
std::string igdb_images_url() {
  return setting("LUMETRA_IGDB_IMAGES_URL", "https://images.igdb.com");
}
std::string twitch_url() { return setting("LUMETRA_TWITCH_URL", "https://id.twitch.tv"); }
std::string youtube_url() { return setting("LUMETRA_YOUTUBE_URL", "https://www.youtube.com"); }
std::string ra_site_url() {
  return setting("LUMETRA_RA_SITE_URL", "https://retroachievements.org");
}
std::string ra_media_url() {
  return setting("LUMETRA_RA_MEDIA_URL", "https://media.retroachievements.org");
}

double timeout(double seconds) {
  const std::string cap = util::env_or("LUMETRA_NET_TIMEOUT_S", "");
  if (cap.empty()) return seconds;
  char* end = nullptr;
  const double value = std::strtod(cap.c_str(), &end);
  // Refuses text without a number, text after the number ("5s"), zero and negatives. Writing
  // !(value > 0) also catches NaN, which value <= 0 would let through.
  if (end == cap.c_str() || *end != '\0' || !(value > 0)) return seconds;
  // The cap only shortens: with a cap of 2, a time-out of 10 becomes 2 and one of 1 stays 1.
  return value < seconds ? value : seconds;
}

}  // namespace lumetra::services
