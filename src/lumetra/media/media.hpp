#pragma once
// Screenshots and clips: stored in per-game folders of the data directory, listed newest
// first for the gallery, and deleted only inside their two roots.
#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "util/json.hpp"

namespace lumetra::media {

// screenshots/ and media/ in the data directory (not created); clips go to media/clips/.
std::filesystem::path screenshots_root();
std::filesystem::path media_root();

// The folder name for a game title: only A-Z, a-z, 0-9, space, ".", "_" and "-" kept,
// white space trimmed; "Unknown" when nothing but dots (or nothing) is left.
std::string _safe_game(std::string_view title);

// Local-time file names: "YYYYMMDD-HHMMSS-mmm.png" and "YYYYMMDD-HHMMSS.webm".
std::string screenshot_file_name();
std::string clip_file_name();

// Writes the PNG of a data URL under screenshots/<game folder>/; whether it did.
bool _save_screenshot(std::string_view data_url, const std::string& title);

// An answer of a media route: its status and JSON body.
struct Outcome {
  int status = 200;
  Json body;
};

// Stores a clip sent as a data URL under media/clips/<game folder>/.
Outcome save_clip(std::string_view data_url, const std::string& title);
// {"media": [...]} newest first.
Json list_media();
// Deletes the file a listed address names, when it lies inside one of the roots.
Outcome delete_media(std::string_view url);

}  // namespace lumetra::media
