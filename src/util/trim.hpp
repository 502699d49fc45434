#pragma once
// Text without given characters at its ends: ASCII white space unless told otherwise (HTTP's
// optional white space is " \t").
#include <string_view>

namespace lumetra::util {

inline constexpr std::string_view ASCII_SPACE = " \t\r\n\f\v";

constexpr std::string_view trim(std::string_view text, std::string_view chars = ASCII_SPACE) {
  const auto first = text.find_first_not_of(chars);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(chars) - first + 1);
}

}  // namespace lumetra::util
