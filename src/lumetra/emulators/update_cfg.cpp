// The line editor for RetroArch-style configuration files (key = "value" lines).
#include <algorithm>
#include <optional>
#include <stdexcept>

#include "lumetra/emulators/emulators.hpp"
#include "platform/files.hpp"
#include "util/fs.hpp"
#include "util/text_lines.hpp"

namespace lumetra::emulators {

namespace fs = std::filesystem;

namespace {

// Keeps the valid UTF-8 sequences of the text and drops every byte that is not part of one.
std::string valid_utf8(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  std::size_t i = 0;
  while (i < in.size()) {
    const auto c = static_cast<unsigned char>(in[i]);
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    bool ok = len != 0 && i + len <= in.size();
    for (std::size_t k = 1; ok && k < len; ++k)
      ok = (static_cast<unsigned char>(in[i + k]) & 0xC0) == 0x80;
    if (ok && len > 1) {
      // refuse overlong forms, surrogates and code points beyond U+10FFFF
      const auto c1 = static_cast<unsigned char>(in[i + 1]);
      if (len == 2) ok = c >= 0xC2;
      if (len == 3) ok = !(c == 0xE0 && c1 < 0xA0) && !(c == 0xED && c1 >= 0xA0);
      if (len == 4) ok = !(c == 0xF0 && c1 < 0x90) && !(c == 0xF4 && c1 >= 0x90) && c <= 0xF4;
    }
    if (ok) {
      out.append(in.substr(i, len));
      i += len;
    } else {
      ++i;
    }
  }
  return out;
}

bool word_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The key of a line that starts (at its first character) with key, optional blanks and "=".
std::string_view line_key(std::string_view line) {
  std::size_t n = 0;
  while (n < line.size() && word_char(line[n])) ++n;
  if (n == 0) return {};
  std::size_t i = n;
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\f' ||
                             line[i] == '\v'))
    ++i;
  return i < line.size() && line[i] == '=' ? line.substr(0, n) : std::string_view{};
}

std::string setting_line(const std::string& key, const std::string& value) {
  // a line break inside a value would start a new setting of the value's choosing
  std::string clean;
  for (char c : value)
    if (c != '\r' && c != '\n') clean += c;
  return key + " = \"" + clean + "\"";
}

// Like a dictionary: a key given twice keeps its first place and its last value.
CfgSettings without_repeats(const CfgSettings& settings) {
  CfgSettings out;
  for (const auto& setting : settings) {
    const auto& key = setting.first;
    auto it = std::find_if(out.begin(), out.end(), [&](const auto& kv) { return kv.first == key; });
    if (it == out.end())
      out.emplace_back(key, setting.second);
    else
      it->second = setting.second;
  }
  return out;
}

}  // namespace

std::recursive_mutex& emulator_files_mutex() {
  static std::recursive_mutex m;
  return m;
}

void _update_cfg(const fs::path& path, const CfgSettings& given) {
  const auto settings = without_repeats(given);
  std::lock_guard lock(emulator_files_mutex());
  // a file that is there but cannot be read, or that the user made read-only, is never replaced
  std::error_code status_ec;
  const auto status = fs::status(path, status_ec);
  std::optional<std::string> existing;
  if (!status_ec && fs::exists(status)) {
    if ((status.permissions() & fs::perms::owner_write) == fs::perms::none)
      throw std::runtime_error(path.string() + " is read-only");
    existing = util::read_file(path);
    if (!existing) throw std::runtime_error("cannot read " + path.string());
  }
  auto lines = util::split_lines(valid_utf8(existing.value_or("")));

  std::vector<bool> done(settings.size(), false);
  for (auto& line : lines) {
    const auto key = line_key(line);
    if (key.empty()) continue;
    for (std::size_t s = 0; s < settings.size(); ++s) {
      if (settings[s].first != key) continue;
      line = setting_line(settings[s].first, settings[s].second);
      done[s] = true;
      break;
    }
  }
  for (std::size_t s = 0; s < settings.size(); ++s)
    if (!done[s]) lines.push_back(setting_line(settings[s].first, settings[s].second));

  std::string text;
  for (const auto& line : lines) text += line + "\r\n";
  std::error_code ec;
  if (!path.parent_path().empty()) fs::create_directories(path.parent_path(), ec);
  std::string error;
  if (!platform::atomic_write(path, text, &error))
    throw std::runtime_error("cannot write " + path.string() + ": " + error);
}

}  // namespace lumetra::emulators
