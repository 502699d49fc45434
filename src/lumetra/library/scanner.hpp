#pragma once
// The ROM-file walk: every file with a ROM extension under the given folders, grouped by the
// folder that directly holds it, with disc track files dropped where a sheet or playlist
// stands for them.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

namespace lumetra::library {

// Every extension of every catalog system.
const std::unordered_set<std::string>& ROM_EXTS();

struct RomFile {
  std::string name;  // file name with extension
  std::string ext;   // lower-cased text after the last dot
  std::int64_t size = 0;
};

struct FolderGroup {
  std::string folder;  // full path of the folder, as reached from the scanned folder
  std::vector<RomFile> files;
};

// Walks each folder (missing ones skipped): a folder's own files before its subfolders',
// listing order, unreadable folders skipped, links to folders not followed. Groups keep the
// order in which their first file was found.
std::vector<FolderGroup> collect_rom_files(const std::vector<std::string>& folders);
// ROM files found by the walks so far (a scan resets it), for the scan's progress.
std::atomic<std::size_t>& rom_files_found();
// Drops the track files a playlist (m3u) or a sheet (cue, ccd, gdi) in the same group stands for.
void suppress_disc_tracks(FolderGroup& group);
// path joined with a name the way the scanned folders are written
std::string join_path(const std::string& folder, const std::string& name);

}  // namespace lumetra::library
