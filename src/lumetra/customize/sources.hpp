#pragma once
// Where the bytes of a custom image or track come from: an http or https address, downloaded
// with a size cap, or a data URL sent by the interface.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace lumetra::customize {

// The most a downloaded image or track may weigh: the most a request may carry (64 MiB).
inline constexpr std::size_t kMaxSourceBytes = 67108864;

// What reading a source gave: the bytes, or the reason there are none.
struct Fetched {
  std::optional<std::string> bytes;  // nullopt or empty: nothing usable
  std::string error;                 // set when bytes is nullopt
};

// Whether url starts with "http://" or "https://" (letter case ignored). Other schemes
// (file://, ftp://, ...) would copy local or odd sources into the served data folder.
bool is_web_url(std::string_view url);

// GET url with the browser User-Agent and a 20-second time-out; the body, or the error
// ("HTTP Error 404: Not Found", "timed out", "only http and https addresses are allowed",
// "larger than 64 MiB"). The download passes through a temporary file in scratch_dir.
Fetched download_bytes(const std::string& url, const std::filesystem::path& scratch_dir,
                       std::size_t max_bytes = kMaxSourceBytes);

// The Base64 payload of a data URL (the text after its first ","; the whole text without
// one), characters outside the alphabet skipped; nullopt for a wrong number of "=".
std::optional<std::string> decode_data_url(std::string_view data_url);

// _fetch_bytes: url first, else data URL, else nothing; an empty result counts as nothing.
std::optional<std::string> _fetch_bytes(const std::string& url, std::string_view data_url,
                                        const std::filesystem::path& scratch_dir);

// The media subtype of a data URL, lower case: the text before the first ",", after its
// first "/", before the first ";". Empty when there is no "/".
std::string data_url_subtype(std::string_view data_url);

// _is_image: PNG, JPEG, GIF87a/GIF89a, or a RIFF container (WebP).
bool _is_image(std::string_view data);

}  // namespace lumetra::customize
