/*
 * Walks UTF-8 text one sequence at a time to lower its case, trim white space, drop bad bytes or
 * cut it to a number of characters. Lowering, trimming and dropping rest on utf8_sequence_length,
 * whose result of 0 marks bytes that do not decode; each caller then decides whether to copy, skip
 * or stop there. Lowered code points go through the C library's tables and are encoded again by
 * append_utf8. The only shared state is a locale handle created on first use.
 */
#include "util/utf8_text.hpp"

#include <locale.h>
#include <wctype.h>

namespace lumetra::util {
namespace {

// The caller passes a valid code point, as nothing is checked here. U+00E9 takes the two-byte
// branch: 0xC0 | 3 gives C3 and 0x80 | 0x29 gives A9.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// The C library's Unicode tables, independent of the process's global locale.
locale_t unicode_locale() {
  // Created once, even with several threads, and kept for the life of the process. It stays null
  // when neither spelling of the locale name is known.
  static const locale_t loc = [] {
    locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    if (!l) l = newlocale(LC_CTYPE_MASK, "C.utf8", static_cast<locale_t>(0));
    return l;
  }();
  return loc;
}

char32_t lower_code_point(char32_t cp) {
  locale_t loc = unicode_locale();
  // Without the locale, characters beyond ASCII keep their case.
  if (!loc) return cp;
  return static_cast<char32_t>(towlower_l(static_cast<wint_t>(cp), loc));
}

bool is_space(char32_t cp) {
  return cp == ' ' || (cp >= 0x09 && cp <= 0x0D) || (cp >= 0x1C && cp <= 0x1F) || cp == 0x85 ||
         cp == 0xA0 || cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 ||
         cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000;
}

}  // namespace

// Needs i < text.size(), since the lead byte is read before any length check. code_point is
// written only on success.
std::size_t utf8_sequence_length(std::string_view text, std::size_t i, char32_t* code_point) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  std::size_t extra;
  char32_t cp;
  if (lead < 0x80) {
    if (code_point) *code_point = lead;
    return 1;
  } else if ((lead & 0xE0) == 0xC0) {
    extra = 1, cp = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    extra = 2, cp = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    extra = 3, cp = lead & 0x07;
  } else {
    return 0;
  }
  // i + extra is the index of the last byte needed, so a sequence cut off by the end of the text
  // gives 0.
  if (i + extra >= text.size()) return 0;
  for (std::size_t k = 1; k <= extra; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (byte(i + k) & 0x3F);
  }
  // Smallest code point for each count of continuation bytes. C0 80 decodes to 0, below 0x80, and
  // is rejected as overlong.
  static constexpr char32_t kMin[] = {0, 0x80, 0x800, 0x10000};
  if (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  if (code_point) *code_point = cp;
  return extra + 1;
}


std::string lower_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c);
      ++i;
      continue;
    }
    char32_t cp = 0;
    const std::size_t len = utf8_sequence_length(text, i, &cp);
    // Copy one byte and try again at the next, so a valid sequence right after a bad byte is still
    // found.
    if (len == 0) {
      out += text[i++];
      continue;
    }
    if (cp == 0x130) {
      out += "i\xcc\x87";  // capital I with dot above lowers to i and a combining dot
    } else {
      append_utf8(out, lower_code_point(cp));
    }
    i += len;
  }
  return out;
}

std::string drop_invalid_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t len = utf8_sequence_length(text, i, nullptr);
    if (len == 0) {
      ++i;
      continue;
    }
    out.append(text.substr(i, len));
    i += len;
  }
  return out;
}

std::size_t space_length_at(std::string_view text, std::size_t i) {
  char32_t cp = 0;
  const std::size_t len = utf8_sequence_length(text, i, &cp);
  return len != 0 && is_space(cp) ? len : 0;
}

std::string trim_space(std::string_view text) {
  std::size_t start = 0, end = text.size();
  char32_t cp = 0;
  while (start < end) {
    const std::size_t len = utf8_sequence_length(text, start, &cp);
    if (len == 0 || !is_space(cp)) break;
    start += len;
  }
  while (end > start) {
    // step back to the start of the last sequence
    std::size_t k = end - 1;
    while (k > start && (static_cast<unsigned char>(text[k]) & 0xC0) == 0x80) --k;
    const std::size_t len = utf8_sequence_length(text, k, &cp);
    // The sequence must end exactly at end. In C2 A0 80 the step back reaches C2, but its length
    // of 2 leaves the stray 80 over, so trimming stops.
    if (len == 0 || k + len != end || !is_space(cp)) break;
    end = k;
  }
  return std::string(text.substr(start, end - start));
}

std::string first_chars(std::string_view text, std::size_t n) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // count lead bytes only, so a character is never split
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    // Cuts before the lead byte of character n + 1, which keeps all continuation bytes of
    // character n.
    if (chars++ == n) return std::string(text.substr(0, i));
  }
  return std::string(text);
}

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace lumetra::util
