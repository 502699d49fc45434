#pragma once
// Every process of the system at one moment, and ending one by id: what the updater needs to
// end an old copy of the program, and the shutdown to end the web engine's helpers.
#include <filesystem>
#include <string>
#include <vector>

namespace lumetra::platform {

struct ProcessEntry {
  int pid = 0;
  int parent = 0;
  std::string name;             // the executable's file name
  std::filesystem::path image;  // the executable's full path; empty when it cannot be read
};

// The processes running now (those whose details cannot be read are left out); empty when the
// system refuses a snapshot.
std::vector<ProcessEntry> process_snapshot();

// Ends the process at once (SIGKILL; Windows: TerminateProcess with code 0); false when it is
// gone or may not be ended.
bool end_process_now(int pid);

// True while the process still runs or is still ending: until then it may hold its files,
// locks and sockets. A process that has finished ending (a zombie waiting for its parent
// included) counts as gone.
bool process_running(int pid);

// Every descendant of root in the snapshot, children before grandchildren.
std::vector<ProcessEntry> descendants(const std::vector<ProcessEntry>& snapshot, int root);

}  // namespace lumetra::platform
