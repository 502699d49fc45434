// The screenshot encoder, byte for byte.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "util/base64.hpp"
#include "util/png.hpp"

namespace lumetra::util {
namespace {

// Each char passes through uint8_t first. Where char is signed, a byte such as 0xC0 would
// otherwise be sign-extended and fill the higher bits with ones.
std::uint32_t be32(const std::string& s, std::size_t at) {
  return (std::uint32_t(std::uint8_t(s[at])) << 24) | (std::uint32_t(std::uint8_t(s[at + 1])) << 16) |
         (std::uint32_t(std::uint8_t(s[at + 2])) << 8) | std::uint32_t(std::uint8_t(s[at + 3]));
}

// crc is the value stored in the file; it covers type and data but not the length field.
struct Chunk {
  std::string type, data;
  std::uint32_t crc;
};

// Splits a PNG file into its chunks, checking the signature.
std::vector<Chunk> chunks(const std::string& file) {
  std::vector<Chunk> out;
  EXPECT_EQ(file.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  // A chunk takes 12 bytes besides its data: four each for length, type and CRC. With 13 data
  // bytes, at moves on by 25. The loop stops once fewer than 12 bytes remain.
  for (std::size_t at = 8; at + 12 <= file.size();) {
    const std::uint32_t n = be32(file, at);
    out.push_back({file.substr(at + 4, 4), file.substr(at + 8, n), be32(file, at + 8 + n)});
    at += 12 + n;
  }
  return out;
}

// size only has to be large enough. uncompress reads n as the room available and sets it to the
// bytes produced, to which out is then trimmed.
std::string inflate_all(const std::string& packed, std::size_t size) {
  std::string out(size, '\0');
  uLongf n = size;
  EXPECT_EQ(uncompress(reinterpret_cast<Bytef*>(out.data()), &n,
                       reinterpret_cast<const Bytef*>(packed.data()), packed.size()), Z_OK);
  out.resize(n);
  return out;
}

// Neighbouring bytes differ by 7 or 8 modulo 256, so a swapped channel or a shifted pixel shows
// up.
std::vector<std::uint8_t> picture(int w, int h) {
  std::vector<std::uint8_t> p(static_cast<std::size_t>(w) * h * 4);
  for (std::size_t i = 0; i < p.size(); ++i) p[i] = static_cast<std::uint8_t>(i * 7 + i / 5);
  return p;
}

TEST(Png, TwoByTwoExample) {
  const std::vector<std::uint8_t> px = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  const std::string raw = png_raw_rows(px, 2, 2);
  // Every row begins with a filter byte of 0. Pixel 1, 2, 3, 4 comes out as 3, 2, 1: the first and
  // third bytes trade places and the fourth is dropped. Two rows of 1 + 2 * 3 bytes make 14.
  EXPECT_EQ(raw, std::string({0, 3, 2, 1, 7, 6, 5, 0, 11, 10, 9, 15, 14, 13}));
  const std::string file = png_encode(px, 2, 2);
  const auto c = chunks(file);
  ASSERT_EQ(c.size(), 3u);
  EXPECT_EQ(c[0].type, "IHDR");
  EXPECT_EQ(c[0].data, std::string({0, 0, 0, 2, 0, 0, 0, 2, 8, 2, 0, 0, 0}));
  EXPECT_EQ(c[1].type, "IDAT");
  EXPECT_EQ(inflate_all(c[1].data, 64), raw);
  // one zlib stream at level 6, as zlib's own compress2 makes it
  uLongf n = compressBound(raw.size());
  std::string expected(n, '\0');
  compress2(reinterpret_cast<Bytef*>(expected.data()), &n,
            reinterpret_cast<const Bytef*>(raw.data()), raw.size(), 6);
  expected.resize(n);
  EXPECT_EQ(c[1].data, expected);
  for (const auto& chunk : c) {
    const std::string typed = chunk.type + chunk.data;
    EXPECT_EQ(chunk.crc, crc32(0, reinterpret_cast<const Bytef*>(typed.data()), typed.size()))
        << chunk.type;
  }
  EXPECT_EQ(file.substr(file.size() - 12),
            std::string({0, 0, 0, 0, 'I', 'E', 'N', 'D', '\xAE', '\x42', '\x60', '\x82'}));
}

// In these cases the factor is the smallest that brings the width down to 1280 or less, and
// division drops the remainder: 1281 needs factor 2 and gives 640, while 3840 needs 3 and gives
// 1280.
TEST(Png, ScalesByTheSmallestWholeFactor) {
  struct Case {
    int w, h, out_w, out_h;
  };
  for (const auto& c : {Case{1920, 1080, 960, 540}, Case{2560, 1440, 1280, 720},
                        Case{1280, 720, 1280, 720}, Case{1281, 720, 640, 360},
                        Case{3840, 2160, 1280, 720}, Case{1, 1, 1, 1}}) {
    const auto px = picture(c.w, c.h);
    const auto file = png_encode(px, c.w, c.h);
    const auto ch = chunks(file);
    ASSERT_FALSE(ch.empty());
    EXPECT_EQ(be32(ch[0].data, 0), std::uint32_t(c.out_w)) << c.w << "x" << c.h;
    EXPECT_EQ(be32(ch[0].data, 4), std::uint32_t(c.out_h)) << c.w << "x" << c.h;
  }
  const auto px = picture(1920, 1080);
  EXPECT_EQ(chunks(png_encode(px, 1920, 1080))[0].data,
            std::string({0, 0, 3, '\xC0', 0, 0, 2, 0x1C, 8, 2, 0, 0, 0}));
}

TEST(Png, NearestNeighbourTakesEveryFactorthPixel) {
  // Factor 2 would leave 1281 columns, one too many.
  const int w = 2562, h = 4;  // factor 3: 854 x 1
  const auto px = picture(w, h);
  const std::string raw = png_raw_rows(px, w, h);
  ASSERT_EQ(raw.size(), 1u + 854 * 3);
  for (int x : {0, 1, 500, 853}) {
    // Output pixel x is read from source pixel 3x at four bytes a pixel, so x = 500 starts at byte
    // 6000. The checks below expect its colour bytes in reverse order.
    const std::size_t src = static_cast<std::size_t>(x) * 3 * 4;
    EXPECT_EQ(std::uint8_t(raw[1 + x * 3]), px[src + 2]);
    EXPECT_EQ(std::uint8_t(raw[1 + x * 3 + 1]), px[src + 1]);
    EXPECT_EQ(std::uint8_t(raw[1 + x * 3 + 2]), px[src]);
  }
}

TEST(Png, DataUrlAndEmptyInput) {
  // 16 bytes are exactly 2 x 2 pixels; the 4 x 4 call at the end would need 64.
  const std::vector<std::uint8_t> px(16, 0x80);
  const std::string url = png_data_url(px, 2, 2);
  const std::string prefix = "data:image/png;base64,";
  ASSERT_EQ(url.substr(0, prefix.size()), prefix);
  EXPECT_EQ(base64_decode(url.substr(prefix.size())), png_encode(px, 2, 2));
  EXPECT_EQ(url.find('\n'), std::string::npos);
  EXPECT_EQ(png_data_url(px, 0, 2), "");
  EXPECT_EQ(png_data_url(px, 4, 4), "");  // too few pixels for the size
}

}  // namespace
}  // namespace lumetra::util
