/*
 * Turns a four-byte-per-pixel picture into PNG bytes or a Base64 data URL. Both public encoders go
 * through build_png, which checks the sizes, has png_raw_rows shrink and reorder the pixels, and
 * lets zlib compress the rows directly into the file buffer. Failure is reported as an empty
 * string at every stage, which png_data_url passes on.
 */
#include "util/png.hpp"

#include <zlib.h>

#include <algorithm>
#include <cstring>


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
  // Division rounded up: 1280 gives 2559 / 1280 = 1, while 1281 gives 2560 / 1280 = 2.
  return std::max(1, (width + PNG_MAX_WIDTH - 1) / PNG_MAX_WIDTH);
}

std::string png_raw_rows(std::span<const std::uint8_t> pixels, int width, int height) {
  const int f = png_scale_factor(width);
  // Rounds down, so source columns and rows that don't fill a whole f by f block are dropped:
  // width 1281 gives 640 columns. The sizes are not checked here; build_png does that first.
  const int out_w = width / f, out_h = height / f;
  std::string raw(static_cast<std::size_t>(out_h) * (1 + static_cast<std::size_t>(out_w) * 3), '\0');
  char* out = raw.data();
  const std::size_t stride = static_cast<std::size_t>(width) * 4;
  for (int y = 0; y < out_h; ++y) {
    *out++ = 0;  // filter type: none
    const std::uint8_t* row = pixels.data() + static_cast<std::size_t>(y) * f * stride;
    for (int x = 0; x < out_w; ++x) {
      // Takes the top-left pixel of each f by f block; its bytes are then emitted in reverse
      // order, and the fourth is ignored.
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
  // Continues the checksum begun over the type; crc32_z takes a size_t length, where crc32 takes a
  // narrower uInt.
  crc = crc32_z(crc, reinterpret_cast<const Bytef*>(data.data()), data.size());
  put_u32(out, static_cast<std::uint32_t>(crc));
  return out;
}

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

void set_u32(char* at, std::uint32_t value) {
  at[0] = static_cast<char>(value >> 24);
  at[1] = static_cast<char>(value >> 16);
  at[2] = static_cast<char>(value >> 8);
  at[3] = static_cast<char>(value);
}

std::uint32_t crc_of(const char* from, std::size_t n) {
  return static_cast<std::uint32_t>(
      crc32_z(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(from), n));
}

// The whole file in one buffer: the stream is compressed straight into its IDAT chunk.
std::string build_png(std::span<const std::uint8_t> pixels, int width, int height) {
  if (width <= 0 || height <= 0) return "";
  if (pixels.size() < static_cast<std::size_t>(width) * height * 4) return "";
  const int f = png_scale_factor(width);
  const auto out_w = static_cast<std::uint32_t>(width / f);
  const auto out_h = static_cast<std::uint32_t>(height / f);
  // A wide but very low picture can scale to nothing: 2000 by 1 has factor 2, and 1 / 2 is 0 rows.
  if (out_w == 0 || out_h == 0) return "";
  const std::string raw = png_raw_rows(pixels, width, height);
  constexpr std::size_t kHead = 8 + 25 + 8;  // signature, IHDR chunk, IDAT length and type
  // packed goes in as the worst-case capacity and comes back from compress2 as the real stream
  // length, so later offsets must be computed after that call.
  uLongf packed = compressBound(static_cast<uLong>(raw.size()));
  // The 4 bytes are the IDAT checksum and the 12 the closing IEND chunk.
  std::string file(kHead + packed + 4 + 12, '\0');
  if (compress2(reinterpret_cast<Bytef*>(file.data() + kHead), &packed,
                reinterpret_cast<const Bytef*>(raw.data()), static_cast<uLong>(raw.size()),
                PNG_LEVEL) != Z_OK)
    return "";
  char* p = file.data();
  std::memcpy(p, "\x89PNG\r\n\x1a\n", 8);
  set_u32(p + 8, 13);
  std::memcpy(p + 12, "IHDR", 4);
  set_u32(p + 16, out_w);
  set_u32(p + 20, out_h);
  const char ihdr_tail[5] = {8, 2, 0, 0, 0};  // depth 8, truecolour, deflate, no filter, no interlace
  std::memcpy(p + 24, ihdr_tail, 5);
  // Covers 4 type bytes and 13 data bytes, so those fields must be filled in first.
  set_u32(p + 29, crc_of(p + 12, 17));
  set_u32(p + 33, static_cast<std::uint32_t>(packed));
  std::memcpy(p + 37, "IDAT", 4);
  char* end = p + kHead + packed;
  set_u32(end, crc_of(p + 37, 4 + packed));
  std::memcpy(end + 4, "\0\0\0\0IEND\xae\x42\x60\x82", 12);
  // Cuts off the part of the worst-case space that the stream did not need.
  file.resize(kHead + packed + 4 + 12);
  return file;
}

}  // namespace

std::string png_encode(std::span<const std::uint8_t> pixels, int width, int height) {
  return build_png(pixels, width, height);
}

std::string png_data_url(std::span<const std::uint8_t> pixels, int width, int height) {
  const std::string file = build_png(pixels, width, height);
  if (file.empty()) return "";
  static constexpr std::string_view prefix = "data:image/png;base64,";
  // Four characters per started group of three bytes: 10 bytes give 12 / 3 * 4 = 16.
  std::string url(prefix.size() + (file.size() + 2) / 3 * 4, '\0');
  std::memcpy(url.data(), prefix.data(), prefix.size());
  char* out = url.data() + prefix.size();
  const auto* in = reinterpret_cast<const unsigned char*>(file.data());
  std::size_t i = 0;
  for (; i + 3 <= file.size(); i += 3, out += 4) {
    const std::uint32_t g = (std::uint32_t(in[i]) << 16) | (std::uint32_t(in[i + 1]) << 8) | in[i + 2];
    out[0] = kAlphabet[g >> 18];
    out[1] = kAlphabet[(g >> 12) & 63];
    out[2] = kAlphabet[(g >> 6) & 63];
    out[3] = kAlphabet[g & 63];
  }
  // One leftover byte gives two characters and "==", two give three and "="; the second byte is
  // read only when it exists.
  if (const std::size_t rest = file.size() - i; rest > 0) {
    const std::uint32_t g = (std::uint32_t(in[i]) << 16) | (rest == 2 ? std::uint32_t(in[i + 1]) << 8 : 0);
    out[0] = kAlphabet[g >> 18];
    out[1] = kAlphabet[(g >> 12) & 63];
    out[2] = rest == 2 ? kAlphabet[(g >> 6) & 63] : '=';
    out[3] = '=';
  }
  return url;
}

}  // namespace lumetra::util
