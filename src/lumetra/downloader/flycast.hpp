#pragma once
// Flycast Dojo from the project's latest GitHub release, and the BIOS files the master server
// lists for it.
#include <filesystem>
#include <string>

#include "lumetra/downloader/packages.hpp"
#include "util/json.hpp"

namespace lumetra::downloader {

std::filesystem::path flycast_dir();  // "FlycastDojo" in the emulator root

bool _valid_flycast_exe(const std::filesystem::path& path);

struct ReleaseAsset {
  std::string url;     // browser_download_url
  std::string digest;  // what GitHub publishes for it ("sha256:<hex>"), may be empty
};
// The asset of a latest-release record built for this system; throws when none fits.
ReleaseAsset pick_flycast_asset(const Json& release, const Packages& names = packages());
// Looks the latest release up; network and parse failures throw.
ReleaseAsset resolve_flycast_dojo_asset();
std::string resolve_flycast_dojo_url();

// Installs Flycast Dojo (and its BIOS files) unless a valid one is configured; returns it.
std::filesystem::path install_flycast_dojo(bool force = false);
// Fetches the BIOS files the master server lists into "data" beside exe. Never fails.
void install_flycast_bios(const std::filesystem::path& exe);

}  // namespace lumetra::downloader
