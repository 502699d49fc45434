#pragma once
// UTF-8 text helpers: case folding for sort keys and ids, and decoding that drops bad bytes.
#include <string>
#include <string_view>

namespace lumetra::util {

// Length of the valid UTF-8 sequence at text[i] (its code point stored when asked), or 0 when
// the bytes there are not one (bad lead or continuation, overlong, surrogate, beyond U+10FFFF).
std::size_t utf8_sequence_length(std::string_view text, std::size_t i, char32_t* code_point);

// Lower case of every character (full Unicode simple mapping), ASCII on a fast path.
// Bytes that are not valid UTF-8 are kept as they are.
std::string lower_utf8(std::string_view text);
// The text with A-Z made lower case and every other byte kept.
std::string lower_ascii(std::string_view text);
// The text with every byte that is not part of a valid UTF-8 sequence removed.
std::string drop_invalid_utf8(std::string_view text);
// White space (ASCII and Unicode spaces) trimmed from both ends.
std::string trim_space(std::string_view text);
// Byte length of the white-space character at text[i], or 0 when there is none.
std::size_t space_length_at(std::string_view text, std::size_t i);
// The first n characters of a UTF-8 text (the whole text when it is shorter); a character is
// never split.
std::string first_chars(std::string_view text, std::size_t n);

}  // namespace lumetra::util
