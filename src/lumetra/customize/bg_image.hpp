#pragma once
// The background image of the home screen, stored as a file in cache/media; the
// configuration keeps only its file name and a change stamp.
#include <filesystem>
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

}  // namespace lumetra::customize
