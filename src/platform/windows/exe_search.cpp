#include "platform/exe_search.hpp"

#include <cwctype>
#include <string_view>
#include <vector>

#include "platform/windows/wide.hpp"

namespace lumetra::platform {

namespace fs = std::filesystem;

bool file_exists(const fs::path& path) {
  std::error_code ec;
  return !path.empty() && fs::is_regular_file(path, ec);
}

namespace {

// The entries of a ';'-separated list, without empty ones and without the double quotes that
// may surround an entry holding a ';'.
std::vector<std::wstring> split_list(std::wstring_view list) {
  std::vector<std::wstring> entries;
  std::wstring entry;
  bool quoted = false;
  for (wchar_t c : list) {
    if (c == L'"') {
      quoted = !quoted;
    } else if (c == L';' && !quoted) {
      if (!entry.empty()) entries.push_back(std::move(entry));
      entry.clear();
    } else {
      entry += c;
    }
  }
  if (!entry.empty()) entries.push_back(std::move(entry));
  return entries;
}

bool same_ignoring_case(std::wstring_view a, std::wstring_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::towlower(a[i]) != std::towlower(b[i])) return false;
  return true;
}

// The extensions that make a file runnable (".COM;.EXE;.BAT;.CMD" when PATHEXT is unset).
std::vector<std::wstring> runnable_extensions() {
  auto list = split_list(win::environment_variable(L"PATHEXT"));
  if (list.empty()) list = {L".COM", L".EXE", L".BAT", L".CMD"};
  return list;
}

// The file names to look for: the name itself when its extension makes it runnable, else the
// name with each runnable extension added, in PATHEXT's order.
std::vector<std::wstring> file_names(const std::wstring& name) {
  const auto extensions = runnable_extensions();
  const auto dot = name.rfind(L'.');
  if (dot != std::wstring::npos) {
    const std::wstring_view own = std::wstring_view(name).substr(dot);
    for (const auto& ext : extensions)
      if (same_ignoring_case(own, ext)) return {name};
  }
  std::vector<std::wstring> names;
  for (const auto& ext : extensions) names.push_back(name + ext);
  return names;
}

std::optional<fs::path> find_in(const fs::path& dir, const std::vector<std::wstring>& names) {
  for (const auto& file : names) {
    auto candidate = dir / file;
    if (file_exists(candidate)) return candidate;
  }
  return std::nullopt;
}

}  // namespace

std::optional<fs::path> find_on_path(const std::string& name, bool cwd_first) {
  if (name.empty() || name.find_first_of("/\\:") != std::string::npos) return std::nullopt;
  const auto names = file_names(win::widen(name));
  if (cwd_first) {
    std::error_code ec;
    const auto here = fs::current_path(ec);
    if (!ec)
      if (auto found = find_in(here, names)) return found;
  }
  for (const auto& dir : split_list(win::environment_variable(L"PATH")))
    if (auto found = find_in(fs::path(dir), names)) return found;
  return std::nullopt;
}

}  // namespace lumetra::platform
