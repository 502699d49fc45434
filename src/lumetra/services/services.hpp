#pragma once
// Every outside address the program talks to, and the User-Agent texts it sends. Each address
// is read from its environment variable on every call (so tests can point it at a fake on
// 127.0.0.1), falling back to the public service; no trailing slash.
#include <string>

namespace lumetra::services {

// The program's own User-Agent: installers, cloud saves, RetroAchievements.
inline constexpr const char* USER_AGENT = "Lumetra/0.1";
// The box-art scraper names where it comes from.
inline constexpr const char* SCRAPER_USER_AGENT = "Lumetra/0.1 (+https://localhost)";
// IGDB, Twitch and the metadata downloads answer a browser's User-Agent best.
inline constexpr const char* BROWSER_USER_AGENT =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/122 Safari/537.36";
// The emoji CDN gets the shortest browser form.
inline constexpr const char* EMOJI_USER_AGENT = "Mozilla/5.0";

std::string master_url();       // LUMETRA_MASTER_URL, the master server
std::string buildbot_url();     // LUMETRA_BUILDBOT_URL, the libretro buildbot
std::string sevenzip_site_url();  // LUMETRA_7ZIP_URL, the 7-Zip project's web site
std::string github_api_url();   // LUMETRA_GITHUB_API_URL, GitHub's REST API
std::string github_raw_url();   // LUMETRA_GITHUB_RAW_URL, GitHub's raw-file host
std::string flycast_dojo_owner();  // LUMETRA_FLYCAST_DOJO_OWNER, owner of the flycast-dojo repository
std::string github_url();       // LUMETRA_GITHUB_URL, GitHub's site (release downloads)
std::string vigembus_owner();   // LUMETRA_VIGEMBUS_OWNER, owner of the ViGEmBus repository
std::string steam_cdn_url();    // LUMETRA_STEAM_CDN_URL, Steam's store art
std::string igdb_api_url();     // LUMETRA_IGDB_API_URL
std::string igdb_images_url();  // LUMETRA_IGDB_IMAGES_URL
std::string twitch_url();       // LUMETRA_TWITCH_URL, the OAuth token service
std::string youtube_url();      // LUMETRA_YOUTUBE_URL, video embeds
std::string ra_site_url();      // LUMETRA_RA_SITE_URL, the RetroAchievements site
std::string ra_media_url();     // LUMETRA_RA_MEDIA_URL, its images

// The time-out to use for a request whose normal time-out is seconds: LUMETRA_NET_TIMEOUT_S,
// when it holds a smaller positive number, caps it (short waits for slow test services).
double timeout(double seconds);

}  // namespace lumetra::services
