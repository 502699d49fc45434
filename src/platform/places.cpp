/*
 * Sorts mounts into user storage and system ones by ordered tests, the first match deciding: the
 * root passes whatever its type, the listed types fail even under /run/media, the listed trees
 * fail with what lies below them, and everything else passes.
 */
#include "platform/places.hpp"

#include <array>

namespace lumetra::platform {

bool is_storage_mount(std::string_view folder, std::string_view type) {
  if (folder == "/") return true;
  static constexpr std::array<std::string_view, 22> kSystemTypes = {
      "proc",   "sysfs",       "devtmpfs", "devpts",  "tmpfs",    "cgroup",    "cgroup2",  "securityfs",
      "pstore", "bpf",         "tracefs",  "debugfs", "mqueue",   "hugetlbfs", "configfs", "fusectl",
      "autofs", "binfmt_misc", "efivarfs", "ramfs",   "squashfs", "nsfs"};
  for (auto t : kSystemTypes)
    if (type == t) return false;
  // memory sticks appear under /run/media; the rest of these trees belong to the system
  if (folder.starts_with("/run/media/")) return true;
  static constexpr std::array<std::string_view, 8> kSystemTrees = {"/proc", "/sys",  "/dev",     "/run",
                                                                   "/boot", "/snap", "/var/lib", "/etc"};
  // The slash test compares whole path components: /dev/shm is refused, while /devices passes
  // because its character at index 4 is 'i'.
  for (auto tree : kSystemTrees)
    if (folder == tree ||
        (folder.starts_with(tree) && folder.size() > tree.size() && folder[tree.size()] == '/'))
      return false;
  return true;
}

}  // namespace lumetra::platform
