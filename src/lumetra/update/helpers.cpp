/*
 * Ends the web view helper processes running below this one. A process snapshot is narrowed to
 * descendants, then to known helper names, and what remains is ended.
 */
#include "lumetra/update/helpers.hpp"

#include <algorithm>
#include <string>

#include "platform/files.hpp"
#include "util/failure_log.hpp"
#include "util/utf8_text.hpp"

namespace lumetra::update {

namespace {

bool is_helper(const std::string& name) {
  // Whole names are compared, with ASCII letter case ignored.
  const std::string n = util::lower_ascii(name);
  return n == "qtwebengineprocess" || n == "qtwebengineprocess.exe" || n == "msedgewebview2.exe" ||
         n == "lumetra.exe";
}

}  // namespace

std::vector<platform::ProcessEntry> webview_helpers(const std::vector<platform::ProcessEntry>& snapshot,
                                                    int self) {
  std::vector<platform::ProcessEntry> out;
  // Both conditions are needed: the descent spares helpers of other programs, and the name spares
  // other processes started from here.
  for (auto& p : platform::descendants(snapshot, self))
    if (is_helper(p.name)) out.push_back(p);
  return out;
}

void _kill_webview_helpers() {
  // A failure is logged and not passed on, and helpers not yet reached are left running.
  try {
    for (const auto& p : webview_helpers(platform::process_snapshot(), platform::current_pid()))
      platform::end_process_now(p.pid);
  } catch (const std::exception& e) {  // helpers left behind end with their parent
    util::log_failure("update", std::string("web view helpers not ended: ") + e.what());
  }
}

}  // namespace lumetra::update
