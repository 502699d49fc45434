#pragma once
// Where the user's files live, for a folder browser to start from: the disks, memory sticks
// and shares the system has mounted (drive letters on Windows).
#include <string>
#include <string_view>
#include <vector>

namespace lumetra::platform {

struct StoragePlace {
  std::string path;  // where it is mounted: "/", "/media/me/USB STICK", "D:\"
  std::string name;  // how to call it: "File system", "USB STICK", "D:"
};

// The mounted places that hold files, the root (or the system drive) first, each once.
std::vector<StoragePlace> storage_places();

// Whether a mount of this type at this folder holds the user's files; false for the
// system's own file systems (processes, devices, kernel tables, run-time state, packages).
bool is_storage_mount(std::string_view folder, std::string_view type);

}  // namespace lumetra::platform
