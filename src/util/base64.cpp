/*
 * Converts bytes to Base64 text and back. The encoder packs three bytes into 24 bits and cuts them
 * into four six-bit indexes. The decoder takes one character at a time through a table built at
 * compile time from the same alphabet, carrying unfinished bits over to the next character.
 */
#include "util/base64.hpp"

#include <array>
#include <cstdint>

namespace lumetra::util {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// Real values run from 0 to 63, so 0xFF cannot be mistaken for one.
constexpr std::uint8_t kNotInAlphabet = 0xFF;

constexpr std::array<std::uint8_t, 256> make_decode_table() {
  std::array<std::uint8_t, 256> table{};
  for (auto& entry : table) entry = kNotInAlphabet;
  for (std::uint8_t i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = i;
  return table;
}
constexpr auto kDecode = make_decode_table();

}  // namespace

std::string base64_encode(std::string_view bytes) {
  std::string out;
  // Four characters for each started group of three: 4 bytes give (4 + 2) / 3 * 4 = 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  // Without the step through unsigned char, a byte of 0x80 or more could be sign-extended and
  // overwrite its neighbours in the group.
  const auto at = [&](std::size_t k) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[k])); };
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t group = (at(i) << 16) | (at(i + 1) << 8) | at(i + 2);
    out += kAlphabet[(group >> 18) & 63];
    out += kAlphabet[(group >> 12) & 63];
    out += kAlphabet[(group >> 6) & 63];
    out += kAlphabet[group & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest == 1) {
    // Eight bits fill two characters with four zero bits to spare: "M" (0x4D) becomes "TQ==".
    const std::uint32_t group = at(i) << 16;
    out += kAlphabet[(group >> 18) & 63];
    out += kAlphabet[(group >> 12) & 63];
    out += "==";
  } else if (rest == 2) {
    const std::uint32_t group = (at(i) << 16) | (at(i + 1) << 8);
    out += kAlphabet[(group >> 18) & 63];
    out += kAlphabet[(group >> 12) & 63];
    out += kAlphabet[(group >> 6) & 63];
    out += '=';
  }
  return out;
}

std::optional<std::string> base64_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 4 * 3 + 3);
  int position = 0;       // characters of the current group of four seen so far
  unsigned pending = 0;   // bits of the group not yet written out
  int pads = 0;           // "=" seen since the last alphabet character
  for (const char ch : text) {
    if (ch == '=') {
      // padding only counts once two characters of a group are in; it ends the text
      // when it completes the group
      if (position >= 2 && position + ++pads >= 4) return out;
      // For "TQ==" position is 2: the first "=" makes 3 and lands here, the second makes 4 and
      // ends the decoding.
      continue;
    }
    const std::uint8_t value = kDecode[static_cast<unsigned char>(ch)];
    if (value == kNotInAlphabet) continue;
    pads = 0;
    switch (position) {
      case 0:
        pending = value;
        position = 1;
        break;
      case 1:
        out += static_cast<char>((pending << 2) | (value >> 4));
        pending = value & 0x0F;
        position = 2;
        break;
      case 2:
        out += static_cast<char>((pending << 4) | (value >> 2));
        pending = value & 0x03;
        position = 3;
        break;
      default:
        out += static_cast<char>((pending << 6) | value);
        pending = 0;
        position = 0;
        break;
    }
  }
  // Text that stops inside a group fails even though bytes were already written: "TQ" leaves
  // position at 2.
  if (position != 0) return std::nullopt;
  return out;
}

}  // namespace lumetra::util
