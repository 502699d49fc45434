/*
 * Lists the root and the mounted folders that is_storage_mount accepts; without a readable mount
 * table the root alone is returned.
 */
#include "platform/places.hpp"

#include <mntent.h>

#include <cstdio>
#include <set>

namespace lumetra::platform {

std::vector<StoragePlace> storage_places() {
  std::vector<StoragePlace> places{{"/", "File system"}};
  std::set<std::string> seen{"/"};
  FILE* table = ::setmntent("/proc/self/mounts", "r");
  if (!table) return places;
  // getmntent decodes the table's escapes (a space in a label is "\040" there)
  while (const mntent* m = ::getmntent(table)) {
    const std::string folder = m->mnt_dir ? m->mnt_dir : "";
    if (folder.empty() || !is_storage_mount(folder, m->mnt_type ? m->mnt_type : "")) continue;
    // One folder can be mounted over several times but is listed once; "/" is in the set from the
    // start.
    if (!seen.insert(folder).second) continue;
    const auto slash = folder.find_last_of('/');
    // The label is the last path component: "/media/backup" shows as "backup".
    places.push_back({folder, folder.substr(slash + 1)});
  }
  ::endmntent(table);
  return places;
}

}  // namespace lumetra::platform
