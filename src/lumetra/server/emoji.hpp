#pragma once
// Emoji images fetched once from the Twemoji CDN and kept in cache/emoji.
#include <string>
#include <string_view>

#include "lumetra/server/routes.hpp"

namespace lumetra::server {

// The CDN folder (ends in "/"): LUMETRA_EMOJI_URL, else Twemoji 15.1.0's assets/svg/.
std::string emoji_base_url();
// True for lower-case hexadecimal groups joined by single hyphens ("1f468-200d-1f469").
bool valid_emoji_code(std::string_view code);
// The cached (downloaded on first use) SVG of code, or 404.
Response emoji_svg(std::string_view code, const Request& request);

}  // namespace lumetra::server
