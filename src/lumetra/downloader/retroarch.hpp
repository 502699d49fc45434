#pragma once
// RetroArch from the libretro buildbot.
#include <filesystem>
#include <string>
#include <vector>

namespace lumetra::downloader {

// Tried in this order when the buildbot's listing cannot be read.
inline const std::vector<std::string> RA_VERSION_FALLBACKS = {"1.21.0", "1.20.0", "1.19.1", "1.19.0"};

// The newest stable version the buildbot lists; else the first fallback whose archive answers a
// HEAD request; else "1.20.0".
std::string resolve_ra_version();
// The greatest three-number version linked as a folder in a listing page; empty when none.
std::string newest_listed_version(const std::string& listing);

// The configured RetroArch names an existing file.
bool retroarch_present();
// Downloads and unpacks RetroArch, stores it and its cores folder in the configuration and
// returns the executable. Without force an existing configured RetroArch is returned at once.
std::filesystem::path install_retroarch(bool force = false);

}  // namespace lumetra::downloader
