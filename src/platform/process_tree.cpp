#include "platform/process_tree.hpp"

#include <map>

namespace lumetra::platform {

std::vector<ProcessEntry> descendants(const std::vector<ProcessEntry>& snapshot, int root) {
  std::multimap<int, const ProcessEntry*> children;
  for (const auto& entry : snapshot)
    if (entry.pid != entry.parent) children.emplace(entry.parent, &entry);
  std::vector<ProcessEntry> out;
  std::vector<int> level{root};
  // a snapshot of a moving system can hold a cycle of reused ids: never visit an id twice
  std::map<int, bool> seen{{root, true}};
  while (!level.empty()) {
    std::vector<int> next;
    for (int pid : level) {
      auto [first, last] = children.equal_range(pid);
      for (auto it = first; it != last; ++it) {
        if (seen[it->second->pid]) continue;
        seen[it->second->pid] = true;
        out.push_back(*it->second);
        next.push_back(it->second->pid);
      }
    }
    level = std::move(next);
  }
  return out;
}

}  // namespace lumetra::platform
