#include "platform/process_tree.hpp"

#include <signal.h>
#include <sys/types.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

namespace lumetra::platform {

namespace fs = std::filesystem;

namespace {

bool all_digits(const std::string& s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// The parent id from /proc/<pid>/stat: the field after the command name, which is in
// parentheses and may itself hold spaces and parentheses.
int parent_of(const fs::path& dir) {
  std::ifstream in(dir / "stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(text.substr(close + 1));
  std::string state;
  int parent = 0;
  rest >> state >> parent;
  return parent;
}

}  // namespace

std::vector<ProcessEntry> process_snapshot() {
  std::vector<ProcessEntry> out;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string id = entry.path().filename().string();
    if (!all_digits(id)) continue;
    ProcessEntry p;
    p.pid = std::atoi(id.c_str());
    p.parent = parent_of(entry.path());
    std::error_code link_ec;
    p.image = fs::read_symlink(entry.path() / "exe", link_ec);
    if (link_ec) p.image.clear();
    // a replaced or deleted executable is still the process's image
    std::string image = p.image.string();
    if (const std::string mark = " (deleted)"; image.size() > mark.size() && image.ends_with(mark))
      p.image = image.substr(0, image.size() - mark.size());
    if (!p.image.empty()) {
      p.name = p.image.filename().string();
    } else {
      std::ifstream comm(entry.path() / "comm");
      std::getline(comm, p.name);
    }
    out.push_back(std::move(p));
  }
  return out;
}

bool end_process_now(int pid) { return pid > 0 && ::kill(pid, SIGKILL) == 0; }

bool process_running(int pid) {
  if (pid <= 0) return false;
  // the state after the parenthesised command name: Z (zombie) and X (dead) have let go of
  // everything; a process tearing down a large memory map can take seconds to get there
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto close = text.rfind(')');
  if (close == std::string::npos || close + 2 >= text.size()) return false;
  const char state = text[close + 2];
  return state != 'Z' && state != 'X' && state != 'x';
}

}  // namespace lumetra::platform
