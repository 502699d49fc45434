#pragma once
// Addresses of the outside services the art and metadata features call. Each is read from its
// environment variable on every call (so tests can point it at a fake on 127.0.0.1), falling
// back to the public service; no trailing slash.
#include <string>

namespace lumetra::services {

std::string github_api_url();   // LUMETRA_GITHUB_API_URL, GitHub's REST API
std::string github_raw_url();   // LUMETRA_GITHUB_RAW_URL, GitHub's raw-file host
std::string steam_cdn_url();    // LUMETRA_STEAM_CDN_URL, Steam's store art
std::string igdb_api_url();     // LUMETRA_IGDB_API_URL
std::string igdb_images_url();  // LUMETRA_IGDB_IMAGES_URL
std::string twitch_url();       // LUMETRA_TWITCH_URL, the OAuth token service
std::string youtube_url();      // LUMETRA_YOUTUBE_URL, video embeds

// The time-out to use for a request whose normal time-out is seconds: LUMETRA_NET_TIMEOUT_S,
// when it holds a smaller positive number, caps it (short waits for slow test services).
double timeout(double seconds);

}  // namespace lumetra::services
