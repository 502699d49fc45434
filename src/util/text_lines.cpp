/*
 * Cuts text into lines with two separate scanners that share nothing. The first goes byte by byte,
 * treats LF, CR LF and a lone CR as ends and keeps empty lines; the second searches for LF, strips
 * one CR before it and drops empty lines.
 */
#include "util/text_lines.hpp"

namespace lumetra::util {

std::vector<std::string> split_lines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\n' && text[i] != '\r') continue;
    lines.emplace_back(text.substr(start, i - start));
    // In "a\r\nb" the CR at 1 closes "a" and i moves on to 2, so start becomes 3; without this
    // step the LF would add an empty line.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    start = i + 1;
  }
  if (start < text.size()) lines.emplace_back(text.substr(start));
  return lines;
}

std::vector<std::string> last_lines(std::string_view text, std::size_t max_lines,
                                    bool starts_mid_line) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  if (starts_mid_line) {
    const auto first_end = text.find('\n');
    start = first_end == std::string_view::npos ? 0 : first_end + 1;
  }
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string line(text.substr(start, end - start));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) lines.push_back(std::move(line));
    start = end + 1;
  }
  if (lines.size() > max_lines) lines.erase(lines.begin(), lines.end() - static_cast<long>(max_lines));
  return lines;
}

}  // namespace lumetra::util
