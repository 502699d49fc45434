#include "util/png.hpp"

#include <zlib.h>

#include <algorithm>

#include "util/base64.hpp"

namespace lumetra::util {

namespace {

void put_u32(std::string& out, std::uint32_t value) {
  out.push_back(static_cast<char>(value >> 24));
  out.push_back(static_cast<char>(value >> 16));
  out.push_back(static_cast<char>(value >> 8));
  out.push_back(static_cast<char>(value));
}

}  // namespace

int png_scale_factor(int width) {
  return std::max(1, (width + PNG_MAX_WIDTH - 1) / PNG_MAX_WIDTH);
}

std::string png_raw_rows(std::span<const std::uint8_t> pixels, int width, int height) {
  const int f = png_scale_factor(width);
  const int out_w = width / f, out_h = height / f;
  std::string raw(static_cast<std::size_t>(out_h) * (1 + static_cast<std::size_t>(out_w) * 3), '\0');
  char* out = raw.data();
  const std::size_t stride = static_cast<std::size_t>(width) * 4;
  for (int y = 0; y < out_h; ++y) {
    *out++ = 0;  // filter type: none
    const std::uint8_t* row = pixels.data() + static_cast<std::size_t>(y) * f * stride;
    for (int x = 0; x < out_w; ++x) {
      const std::uint8_t* p = row + static_cast<std::size_t>(x) * f * 4;
      *out++ = static_cast<char>(p[2]);
      *out++ = static_cast<char>(p[1]);
      *out++ = static_cast<char>(p[0]);
    }
  }
  return raw;
}

std::string png_chunk(std::string_view type, std::string_view data) {
  std::string out;
  out.reserve(12 + data.size());
  put_u32(out, static_cast<std::uint32_t>(data.size()));
  out.append(type);
  out.append(data);
  uLong crc = crc32(0L, Z_NULL, 0);
  crc = crc32(crc, reinterpret_cast<const Bytef*>(type.data()), static_cast<uInt>(type.size()));
  crc = crc32_z(crc, reinterpret_cast<const Bytef*>(data.data()), data.size());
  put_u32(out, static_cast<std::uint32_t>(crc));
  return out;
}

std::string png_encode(std::span<const std::uint8_t> pixels, int width, int height) {
  if (width <= 0 || height <= 0) return "";
  if (pixels.size() < static_cast<std::size_t>(width) * height * 4) return "";
  const int f = png_scale_factor(width);
  const auto out_w = static_cast<std::uint32_t>(width / f);
  const auto out_h = static_cast<std::uint32_t>(height / f);
  if (out_w == 0 || out_h == 0) return "";
  const std::string raw = png_raw_rows(pixels, width, height);
  uLongf packed_size = compressBound(static_cast<uLong>(raw.size()));
  std::string packed(packed_size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(packed.data()), &packed_size,
                reinterpret_cast<const Bytef*>(raw.data()), static_cast<uLong>(raw.size()),
                PNG_LEVEL) != Z_OK)
    return "";
  packed.resize(packed_size);

  std::string header;
  put_u32(header, out_w);
  put_u32(header, out_h);
  header.append({8, 2, 0, 0, 0});  // depth 8, truecolour, deflate, no filter, no interlace
  std::string file("\x89PNG\r\n\x1a\n", 8);
  file += png_chunk("IHDR", header);
  file += png_chunk("IDAT", packed);
  file += png_chunk("IEND", "");
  return file;
}

std::string png_data_url(std::span<const std::uint8_t> pixels, int width, int height) {
  const std::string file = png_encode(pixels, width, height);
  if (file.empty()) return "";
  return "data:image/png;base64," + base64_encode(file);
}

}  // namespace lumetra::util
