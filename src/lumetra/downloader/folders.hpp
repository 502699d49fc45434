#pragma once
// Where installed emulators live in the data directory. Each call creates the emulator root.
#include <filesystem>

#include "util/json.hpp"

namespace lumetra::downloader {

std::filesystem::path emu_root();  // "emulators" in the data directory
std::filesystem::path ra_dir();    // "RetroArch" in the emulator root
// The configuration's core_dir; else "cores" beside the configured RetroArch; else "cores" in
// the RetroArch folder.
std::filesystem::path core_dir();
std::filesystem::path core_dir(const Json& config);

// The executable path stored under key in emulator_paths; empty when unset.
std::filesystem::path stored_emulator(const Json& config, const char* key);
// Stores path under key in emulator_paths, leaving the map's other entries as they are.
void store_emulator(const char* key, const std::filesystem::path& path);
// Removes key from emulator_paths and saves the whole document.
void forget_emulator(const char* key);

}  // namespace lumetra::downloader
