#include "lumetra/update/helpers.hpp"

#include <algorithm>
#include <string>

#include "platform/files.hpp"

namespace lumetra::update {

namespace {

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

bool is_helper(const std::string& name) {
  const std::string n = lower(name);
  return n == "qtwebengineprocess" || n == "qtwebengineprocess.exe" || n == "msedgewebview2.exe" ||
         n == "lumetra.exe";
}

}  // namespace

std::vector<platform::ProcessEntry> webview_helpers(const std::vector<platform::ProcessEntry>& snapshot,
                                                    int self) {
  std::vector<platform::ProcessEntry> out;
  for (auto& p : platform::descendants(snapshot, self))
    if (is_helper(p.name)) out.push_back(p);
  return out;
}

void _kill_webview_helpers() {
  try {
    for (const auto& p : webview_helpers(platform::process_snapshot(), platform::current_pid()))
      platform::end_process_now(p.pid);
  } catch (...) {
  }
}

}  // namespace lumetra::update
