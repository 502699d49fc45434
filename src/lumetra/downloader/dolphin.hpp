#pragma once
// Dolphin: the maker's netplay build, served by the master server as a ZIP archive. A marker
// file written at install time tells the current build apart from any other Dolphin.
#include <filesystem>

namespace lumetra::downloader {

inline constexpr const char* LUMETRA_DOLPHIN_URL = "/download/LumetraDolphin.zip";
inline constexpr const char* DOLPHIN_MARKER = "lumetra_netplay.txt";
inline constexpr int DOLPHIN_BUILD = 2;

std::filesystem::path dolphin_dir();  // "Dolphin" in the emulator root

// The file looks like a complete executable (size and format signature).
bool _valid_dolphin_exe(const std::filesystem::path& path);
// The executable is the current netplay build: its marker says build 2 or more.
bool _is_lumetra_dolphin(const std::filesystem::path& exe);

// Installs the netplay build unless the configured Dolphin already is a valid current one;
// returns the executable.
std::filesystem::path install_dolphin(bool force = false);

// Unlinks a valid Dolphin that is not the current netplay build (deleting it when it was
// installed here); true when it dropped one. Run once at server start.
bool purge_stale_dolphin();

}  // namespace lumetra::downloader
