#pragma once
// The screenshot encoder: a picture of blue-green-red-x pixels scaled down to at most 1280
// pixels wide by a whole factor (nearest neighbour) and written as a truecolour PNG with one
// unfiltered IDAT chunk.
#include <cstdint>
#include <span>
#include <string>

namespace lumetra::util {

inline constexpr int PNG_MAX_WIDTH = 1280;
inline constexpr int PNG_LEVEL = 6;

// The smallest whole factor that brings width to PNG_MAX_WIDTH or less (at least 1).
int png_scale_factor(int width);

// The unfiltered scanlines of the scaled picture: per output row a 0 byte, then red, green,
// blue of every output pixel. pixels holds width * height * 4 bytes, rows top-down.
std::string png_raw_rows(std::span<const std::uint8_t> pixels, int width, int height);

// A PNG chunk: length, type, data and the CRC-32 of type and data, big-endian.
std::string png_chunk(std::string_view type, std::string_view data);

// The whole PNG file of the scaled picture; empty when width or height is not positive or
// pixels is too short.
std::string png_encode(std::span<const std::uint8_t> pixels, int width, int height);

// "data:image/png;base64," followed by the Base64 text of png_encode; empty when that is.
std::string png_data_url(std::span<const std::uint8_t> pixels, int width, int height);

}  // namespace lumetra::util
