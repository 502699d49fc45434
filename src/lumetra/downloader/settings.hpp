#pragma once
// Addresses of the outside services the installers fetch from. Each is read from its
// environment variable on every call (so tests can point it at a local fake), without a
// trailing slash.
#include <string>

namespace lumetra::downloader {

std::string buildbot_url();       // LUMETRA_BUILDBOT_URL: the libretro buildbot
std::string sevenzip_site_url();  // LUMETRA_7ZIP_URL: the 7-Zip project's web site
std::string github_api_url();     // LUMETRA_GITHUB_API_URL: GitHub's REST API
std::string master_url();         // LUMETRA_MASTER_URL: the master server
std::string flycast_dojo_owner(); // LUMETRA_FLYCAST_DOJO_OWNER: owner of the flycast-dojo repository

}  // namespace lumetra::downloader
