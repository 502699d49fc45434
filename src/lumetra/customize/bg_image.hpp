#pragma once
// The background image of the home screen, stored as a file in cache/media; the
// configuration keeps only its file name and a change stamp.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace lumetra::customize {

// cache/media in the data directory, created.
std::filesystem::path media_dir();
// File extension for an image data URL's media subtype ("png" when unknown).
std::string _img_ext(std::string_view data_url);
// Stores the image of a data URL as bg_image.<ext> (earlier ones removed), records it in the
// configuration and answers its address "/api/bg_image?v=<stamp>"; "" when nothing was stored.
std::string set_bg_image(std::string_view data_url);
// The stored background image, when its file is there.
std::optional<std::filesystem::path> bg_image_path();
// Moves a data URL left in theme.bgImage into the media folder and puts the address in its
// place; true when it did. When the file cannot be stored the inline picture stays.
bool externalize_theme_bg();

// Seconds since 1970, the version stamps of the music and background.
long long now_seconds();
// Deletes every file "<stem>.*" in folder but the one named keep; failures are ignored.
void remove_stem_files(const std::filesystem::path& folder, std::string_view stem,
                       std::string_view keep = {});
// The media-folder path of a file name stored under key, when it is a plain file name and
// the file exists.
std::optional<std::filesystem::path> stored_media_file(const char* key);

}  // namespace lumetra::customize
