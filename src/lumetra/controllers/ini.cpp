// Emulator text files: reading and replacing them whole, and the two INI editors.
#include <stdexcept>
#include <system_error>

#include "lumetra/controllers/writers.hpp"
#include "lumetra/emulators/emulators.hpp"
#include "platform/files.hpp"
#include "util/fs.hpp"
#include "util/text_lines.hpp"
#include "util/trim.hpp"
#include "util/utf8_text.hpp"

namespace lumetra::controllers {

namespace fs = std::filesystem;

namespace {

std::string trim(std::string_view text) { return std::string(util::trim(text)); }

// substr stops at the end of the text, so a text shorter than the prefix compares unequal instead
// of throwing.
bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// A key or value that would break the file's layout: a line break or NUL starts a line of its
// own choosing.
void check_text(const std::string& text, const char* what) {
  for (char c : text)
    if (c == '\r' || c == '\n' || c == '\0')
      throw std::invalid_argument(std::string("line break in INI ") + what);
}

// Both INI editors build their lines here, so a key or value with a line break or NUL throws
// before it can reach a file.
std::string pair_line(const std::pair<std::string, std::string>& kv) {
  check_text(kv.first, "key");
  check_text(kv.second, "value");
  return kv.first + " = " + kv.second;
}

}  // namespace

std::vector<std::string> read_emulator_lines(const fs::path& path) {
  std::error_code ec;
  const auto status = fs::status(path, ec);
  if (ec || !fs::exists(status)) return {};
  if (!fs::is_regular_file(status)) throw std::runtime_error(path.string() + " is not a file");
  // Refusing at read time stops both editors before they replace anything, since each reads the
  // file first.
  if ((status.permissions() & fs::perms::owner_write) == fs::perms::none)
    throw std::runtime_error(path.string() + " is read-only");
  auto text = util::read_file(path);
  if (!text) throw std::runtime_error("cannot read " + path.string());
  return util::split_lines(util::drop_invalid_utf8(*text));
}

void write_emulator_lines(const fs::path& path, const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += line + "\r\n";
  std::error_code ec;
  // A failure to create the folder is not reported here; the write that follows is what throws.
  if (!path.parent_path().empty()) fs::create_directories(path.parent_path(), ec);
  std::string error;
  if (!platform::atomic_write(path, text, &error))
    throw std::runtime_error("cannot write " + path.string() + ": " + error);
}

// Splits at the first "=", so "a = b = c" gives "a". A commented line such as "; a = 1" gives ";
// a", which does not match the plain key "a".
std::optional<std::string> _re_ini_key(std::string_view trimmed) {
  if (starts_with(trimmed, "[")) return std::nullopt;
  const auto eq = trimmed.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  return trim(trimmed.substr(0, eq));
}

void _update_ini_section(const fs::path& path, const std::string& section, const IniPairs& pairs) {
  const std::string header = "[" + section + "]";
  std::vector<std::string> body;
  // The lines are built before the lock and the read, so a refused pair leaves the file untouched.
  for (const auto& kv : pairs) body.push_back(pair_line(kv));
  // Held from read to write so that another holder of this mutex cannot change the file in
  // between. _write_dolphin already holds it when it calls here, so the mutex must be a recursive
  // one.
  std::lock_guard lock(emulators::emulator_files_mutex());
  const auto lines = read_emulator_lines(path);
  const auto wanted = util::lower_ascii(header);
  std::vector<std::string> out;
  bool found = false;
  for (std::size_t i = 0; i < lines.size();) {
    if (util::lower_ascii(trim(lines[i])) != wanted) {
      out.push_back(lines[i++]);
      continue;
    }
    // The old section goes completely, comments and blank lines included, and its header takes the
    // caller's spelling. A section that occurs twice is replaced at both places.
    found = true;
    out.push_back(header);
    out.insert(out.end(), body.begin(), body.end());
    // Stops on the next header without consuming it, so the outer loop can copy it or recognise it
    // as the wanted section again.
    for (++i; i < lines.size() && !starts_with(trim(lines[i]), "["); ++i) {
    }
  }
  if (!found) {
    // Puts a blank line before the appended section, unless the file is empty or already ends in
    // one.
    if (!out.empty() && !trim(out.back()).empty()) out.emplace_back();
    out.push_back(header);
    out.insert(out.end(), body.begin(), body.end());
  }
  write_emulator_lines(path, out);
}

void _set_ini_keys(const fs::path& path, const std::string& section, const IniPairs& pairs) {
  for (const auto& kv : pairs) pair_line(kv);  // refuses a broken key or value before reading
  const std::string header = "[" + section + "]";
  const auto wanted = util::lower_ascii(header);
  std::lock_guard lock(emulators::emulator_files_mutex());
  const auto lines = read_emulator_lines(path);
  // Holds the pairs that have no place yet. Each one leaves the list when it is written, so a pair
  // is written once however often its section or key occurs.
  IniPairs remaining = pairs;
  const auto emit_remaining = [&](std::vector<std::string>& out) {
    for (const auto& kv : remaining) out.push_back(pair_line(kv));
    remaining.clear();
  };
  std::vector<std::string> out;
  bool in_section = false, found = false;
  for (const auto& line : lines) {
    const auto text = trim(line);
    // A header needs its closing bracket here; a line such as "[abc" is treated as ordinary text
    // and kept.
    if (starts_with(text, "[") && text.size() >= 1 && text.back() == ']') {
      // The section ends here, so pairs that matched no line go in just before the next header.
      // Later they would belong to the wrong section.
      if (in_section) emit_remaining(out);
      in_section = util::lower_ascii(text) == wanted;
      found = found || in_section;
      out.push_back(line);
      continue;
    }
    if (in_section) {
      if (const auto key = _re_ini_key(text)) {
        auto it = remaining.begin();
        while (it != remaining.end() && it->first != *key) ++it;
        // Replaces the line where it stands: with SIDevice0 = 6 to set, "SIDevice0 = 0" becomes
        // "SIDevice0 = 6". Section names ignore case, but keys must match exactly.
        if (it != remaining.end()) {
          out.push_back(pair_line(*it));
          remaining.erase(it);
          continue;
        }
      }
    }
    out.push_back(line);
  }
  // No header follows a section that runs to the end of the file, so its leftover pairs are
  // written here.
  if (in_section) emit_remaining(out);
  if (!found) {
    if (!out.empty() && !trim(out.back()).empty()) out.emplace_back();
    out.push_back(header);
    emit_remaining(out);
  }
  write_emulator_lines(path, out);
}

}  // namespace lumetra::controllers
