#pragma once
// Downloading one image into the box-art cache, refusing anything that is not an image.
#include <filesystem>
#include <string>
#include <string_view>

namespace lumetra::scraper {

inline constexpr double IMAGE_TIMEOUT_S = 15.0;

// True when data starts with a PNG, JPEG or GIF signature.
bool _is_image(std::string_view data);
// Whether a PNG, JPEG or GIF ends the way a complete file does (IEND chunk, EOI marker, trailer).
bool _is_whole_image(std::string_view data);
// GETs url; only a 200 answer whose body is an image replaces dest (atomically). False on any
// failure, and dest is then left as it was.
bool _try_download(const std::string& url, const std::filesystem::path& dest);

// What one image request came to: stored, answered without usable art (a 404, a page, a cut
// image), or no answer at all (refused, timed out, no route): the source is out of reach.
enum class Download { saved, missing, unreachable };
Download _download_art(const std::string& url, const std::filesystem::path& dest);

}  // namespace lumetra::scraper
