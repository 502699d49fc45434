#include "lumetra/library/titles.hpp"

#include "util/utf8_text.hpp"

namespace lumetra::library {
namespace {

bool is_opener(char c) { return c == '(' || c == '['; }
bool is_closer(char c) { return c == ')' || c == ']'; }

// Runs of dots and underscores become one space.
std::string replace_spacers(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] == '.' || text[i] == '_') {
      while (i < text.size() && (text[i] == '.' || text[i] == '_')) ++i;
      out += ' ';
    } else {
      out += text[i++];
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
    }
    out += text[i++];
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

}  // namespace lumetra::library
