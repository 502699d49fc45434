#include "lumetra/library/titles.hpp"

#include "util/utf8_text.hpp"

namespace lumetra::library {
namespace {

bool is_opener(char c) { return c == '(' || c == '['; }
bool is_closer(char c) { return c == ')' || c == ']'; }

bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// A lone letter: one with no letter or digit on either side (the "M" of "M.U.S.H.A.").
bool lone_letter_at(std::string_view text, std::size_t i) {
  if (i >= text.size() || !is_letter(text[i])) return false;
  const auto word_char = [&](std::size_t k) {
    const char c = text[k];
    return is_letter(c) || (c >= '0' && c <= '9') || static_cast<unsigned char>(c) >= 0x80;
  };
  return (i == 0 || !word_char(i - 1)) && (i + 1 == text.size() || !word_char(i + 1));
}

// A single dot that is punctuation, not a spacer: one that ends a word before a space
// ("Dr. Mario", "Vol. 2"), or one of an initialism of lone letters ("M.U.S.H.A.").
bool kept_dot(std::string_view text, std::size_t i) {
  if (i == 0 || !is_letter(text[i - 1])) return false;
  if (i + 1 < text.size() && text[i + 1] == ' ') return true;
  if (!lone_letter_at(text, i - 1)) return false;
  // inside the initialism, or its last dot ("A." after "H.")
  return lone_letter_at(text, i + 1) || (i >= 2 && text[i - 2] == '.');
}

// Runs of dots and underscores become one space, except a dot that is punctuation.
std::string replace_spacers(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] == '.' && kept_dot(text, i) && (i + 1 == text.size() || (text[i + 1] != '.' && text[i + 1] != '_'))) {
      out += text[i++];
    } else if (text[i] == '.' || text[i] == '_') {
      while (i < text.size() && (text[i] == '.' || text[i] == '_')) ++i;
      out += ' ';
    } else {
      // the stretch up to the next spacer goes out in one piece
      std::size_t end = i + 1;
      while (end < text.size() && text[end] != '.' && text[end] != '_') ++end;
      out.append(text.substr(i, end - i));
      i = end;
    }
  }
  return out;
}

// Deletes each opener, the shortest stretch after it (no line break) and the next closer.
std::string remove_tags(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    if (is_opener(text[i])) {
      std::size_t j = i + 1;
      while (j < text.size() && !is_closer(text[j]) && text[j] != '\n') ++j;
      if (j < text.size() && is_closer(text[j])) {
        i = j + 1;
        continue;
      }
      out += text[i++];  // an opener with no closer stays
      continue;
    }
    // the stretch up to the next opener goes out in one piece
    std::size_t end = i + 1;
    while (end < text.size() && !is_opener(text[end])) ++end;
    out.append(text.substr(i, end - i));
    i = end;
  }
  return out;
}

// Runs of two or more white-space characters become one space.
std::string squeeze_spaces(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    std::size_t len = util::space_length_at(text, i);
    if (len == 0) {
      out += text[i++];
      continue;
    }
    std::size_t end = i + len, count = 1;
    while (end < text.size() && (len = util::space_length_at(text, end)) != 0) {
      end += len;
      ++count;
    }
    if (count >= 2) out += ' ';
    else out.append(text.substr(i, end - i));
    i = end;
  }
  return out;
}

std::string_view trim_spaces_and_hyphens(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '-')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '-')) text.remove_suffix(1);
  return text;
}

std::size_t extension_dot(std::string_view file_name) {
  const auto dot = file_name.rfind('.');
  if (dot == std::string_view::npos) return dot;
  // a dot that only follows other dots at the start is part of the name (".hidden")
  for (std::size_t k = 0; k < dot; ++k)
    if (file_name[k] != '.') return dot;
  return std::string_view::npos;
}

}  // namespace

std::string_view strip_extension(std::string_view file_name) {
  const auto dot = extension_dot(file_name);
  return dot == std::string_view::npos ? file_name : file_name.substr(0, dot);
}

std::string_view extension_of(std::string_view file_name) {
  const auto dot = extension_dot(file_name);
  return dot == std::string_view::npos ? std::string_view{} : file_name.substr(dot + 1);
}

std::string clean_title(std::string_view file_name) {
  const std::string_view base = strip_extension(file_name);
  const std::string cleaned = squeeze_spaces(remove_tags(replace_spacers(base)));
  const std::string_view title = trim_spaces_and_hyphens(cleaned);
  return title.empty() ? std::string(base) : std::string(title);
}

std::string program_name_from_path(std::string_view path) {
  const auto sep = path.find_last_of("/\\");
  std::string name(strip_extension(sep == std::string_view::npos ? path : path.substr(sep + 1)));
  for (auto& c : name)
    if (c == '_' || c == '-') c = ' ';
  return util::trim_space(name);
}

}  // namespace lumetra::library
